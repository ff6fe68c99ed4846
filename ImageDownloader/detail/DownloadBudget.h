#pragma once

// DownloadBudget: the bytes that a manager's downloads hold together, kept
// under a ceiling: their bodies while they arrive, and each finished body
// until its processing lets it go. A download that would go past the
// ceiling waits (its transfer pauses) until bytes are released.
//
// The oldest download in flight may always grow up to the cap of one body:
// the others leave that much room for it. So it always finishes, and frees
// its bytes, and then the next oldest can; downloads never wait for each
// other for good. Waiting downloads are bounded by their time limit.
//
// Registration, reservations and `remove`: the network thread only. A
// `HeldBytes` may be released on any thread; each release calls `wake`, so
// that the network thread looks at its waiting transfers again.
//
//     budget->add(id);
//     if (!budget->reserve(id, grow)) pause();        // and again once woken
//     auto held = budget->handOff(id);                // counted until `held` goes

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace ImageDownloader::detail {

class DownloadBudget;

// A finished download's bytes, counted until this is destroyed.
class HeldBytes {
public:
    HeldBytes(std::shared_ptr<DownloadBudget> budget, std::int64_t bytes);
    ~HeldBytes();
    HeldBytes(const HeldBytes&) = delete;
    HeldBytes& operator=(const HeldBytes&) = delete;

private:
    std::shared_ptr<DownloadBudget> m_budget;
    std::int64_t m_bytes;
};

class DownloadBudget : public std::enable_shared_from_this<DownloadBudget> {
public:
    // A ceiling below `bodyCap` is raised to it, so that the oldest can finish.
    DownloadBudget(std::int64_t ceiling, std::int64_t bodyCap, std::function<void()> wake);

    // Downloads are told apart by `id`; a smaller id is an older download.
    void add(std::uint64_t id);
    // Whether download `id` may hold `bytes` more now; if so, they are counted.
    bool reserve(std::uint64_t id, std::int64_t bytes);
    bool wouldFit(std::uint64_t id, std::int64_t bytes) const;
    std::int64_t heldBy(std::uint64_t id) const;
    // The download has ended: its bytes are free now.
    void remove(std::uint64_t id);
    // The download has ended with a body for processing: its bytes stay
    // counted until the returned holder is gone.
    std::shared_ptr<HeldBytes> handOff(std::uint64_t id);

    std::int64_t held() const;
    // The most held at once since the budget was made.
    std::int64_t peak() const;

private:
    friend class HeldBytes;
    void release(std::int64_t bytes);
    bool fits(std::uint64_t id, std::int64_t bytes) const; // m_mutex held

    const std::int64_t m_ceiling;
    const std::int64_t m_bodyCap;
    const std::function<void()> m_wake;
    std::map<std::uint64_t, std::int64_t> m_byDownload; // network thread only; oldest first
    mutable std::mutex m_mutex;
    std::int64_t m_held = 0; // guarded by m_mutex
    std::int64_t m_peak = 0; // guarded by m_mutex
};

} // namespace ImageDownloader::detail
