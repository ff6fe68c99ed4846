#include "platform/foundation/UserInfo.h"

#include "platform/foundation/DoubleDescription.h"
#include "platform/foundation/Error.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace platform::foundation {

namespace {

std::string describe(const Data& bytes)
{
    static constexpr char kHex[] = "0123456789abcdef";
    // Long byte strings are elided in the middle, as the platform does.
    static constexpr std::size_t kFullLimit = 24;
    std::string text = "{length = " + std::to_string(bytes.size()) + ", bytes = 0x";
    auto appendByte = [&](std::uint8_t byte) {
        text += kHex[byte >> 4];
        text += kHex[byte & 0xF];
    };
    if (bytes.size() <= kFullLimit) {
        for (auto byte : bytes)
            appendByte(byte);
    } else {
        for (std::size_t i = 0; i < 16; ++i)
            appendByte(bytes[i]);
        text += " ... ";
        for (std::size_t i = bytes.size() - 8; i < bytes.size(); ++i)
            appendByte(bytes[i]);
    }
    text += '}';
    return text;
}

std::string describe(Date date)
{
    auto seconds = static_cast<std::time_t>(std::floor(date.timeIntervalSince1970()));
    std::tm parts {};
    gmtime_r(&seconds, &parts);
    char buffer[64];
    std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S +0000", &parts);
    return buffer;
}

} // namespace

UserInfoValue::UserInfoValue(ErrorPointer error)
    : m_storage(std::move(error))
{
    if (!std::get<ErrorPointer>(m_storage)) {
        std::fputs("UserInfoValue: null error pointer\n", stderr);
        std::abort();
    }
}

std::string UserInfoValue::description() const
{
    struct Describer {
        std::string operator()(const std::string& text) const { return text; }
        std::string operator()(std::int64_t value) const { return std::to_string(value); }
        std::string operator()(double value) const { return doubleDescription(value); }
        std::string operator()(bool value) const { return value ? "true" : "false"; }
        std::string operator()(const Data& bytes) const { return describe(bytes); }
        std::string operator()(Date date) const { return describe(date); }
        std::string operator()(const URL& url) const { return url.absoluteString(); }
        std::string operator()(const List& list) const
        {
            std::string text = "(";
            for (std::size_t i = 0; i < list.size(); ++i) {
                if (i)
                    text += ", ";
                text += list[i].description();
            }
            return text + ")";
        }
        std::string operator()(const Map& map) const { return foundation::describe(map); }
        std::string operator()(const ErrorPointer& error) const { return error->debugDescription(); }
    };
    return std::visit(Describer {}, m_storage);
}

bool operator==(const UserInfoValue& left, const UserInfoValue& right)
{
    if (left.m_storage.index() != right.m_storage.index())
        return false;
    if (auto* leftError = left.getIf<ErrorPointer>()) {
        auto& rightError = *right.getIf<ErrorPointer>();
        if (*leftError == rightError)
            return true;
        return (*leftError)->domain() == rightError->domain() && (*leftError)->code() == rightError->code()
            && (*leftError)->userInfo() == rightError->userInfo();
    }
    return left.m_storage == right.m_storage;
}

std::string describe(const UserInfo& userInfo)
{
    std::string text = "{";
    bool first = true;
    for (auto& [key, value] : userInfo) {
        if (!first)
            text += "; ";
        first = false;
        text += key + " = " + value.description();
    }
    return text + "}";
}

} // namespace platform::foundation
