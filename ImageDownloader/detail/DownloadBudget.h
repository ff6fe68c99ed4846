#pragma once

// DownloadBudget: the bytes that a manager's downloads hold together, kept
// under a ceiling: their bodies while they arrive, and each finished body
// until its processing lets it go. A download that would go past the
// ceiling pauses its transfer until bytes are released.
//
// A download joins with the first byte of its body. Of the downloads that
// have joined and not ended, the one that joined first may always grow up
// to the cap of one body: the others leave that much room for it. It
// receives its body, so it holds its connection: it finishes (or fails)
// and frees its bytes and its connection, and then the next one can. A
// download still waiting for a connection, which paused ones may hold, is
// kept no room, so downloads never wait for each other for good. Paused
// downloads are bounded by their time limit.
//
// `join`, `reserve`, `wouldFit`, `heldBy`, `remove` and `handOff`: the
// network thread only, as they read or change the downloads' places, which
// no mutex guards. `held` and `peak` may be called on any thread, and a
// `HeldBytes` released on any; each release calls `wake`, so that the
// network thread looks at its paused transfers again.
//
//     auto place = budget->join();                    // on the first body byte
//     if (!budget->reserve(place, grow)) pause();     // and again once woken
//     auto held = budget->handOff(place);             // counted until `held` goes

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
    // A ceiling below `bodyCap` is raised to it, so that the first can finish.
    DownloadBudget(std::int64_t ceiling, std::int64_t bodyCap, std::function<void()> wake);

    // A download has begun to receive its body: its place in line, by which
    // the calls below know it. A smaller place joined earlier.
    std::uint64_t join();
    // Whether the download at `place` may hold `bytes` more now; if so, they
    // are counted.
    bool reserve(std::uint64_t place, std::int64_t bytes);
    bool wouldFit(std::uint64_t place, std::int64_t bytes) const;
    std::int64_t heldBy(std::uint64_t place) const;
    // The download has ended: its bytes are free now.
    void remove(std::uint64_t place);
    // The download has ended with a body for processing: its bytes stay
    // counted until the returned holder is gone.
    std::shared_ptr<HeldBytes> handOff(std::uint64_t place);

    std::int64_t held() const;
    // The most held at once since the budget was made.
    std::int64_t peak() const;

private:
    friend class HeldBytes;
    void release(std::int64_t bytes);
    bool fits(std::uint64_t place, std::int64_t bytes) const; // m_mutex held

    const std::int64_t m_ceiling;
    const std::int64_t m_bodyCap;
    const std::function<void()> m_wake;
    std::uint64_t m_nextPlace = 1; // network thread only
    std::map<std::uint64_t, std::int64_t> m_byPlace; // network thread only; first joined first
    mutable std::mutex m_mutex;
    std::int64_t m_held = 0; // guarded by m_mutex
    std::int64_t m_peak = 0; // guarded by m_mutex
};

} // namespace ImageDownloader::detail
