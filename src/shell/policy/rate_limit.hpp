#pragma once
// At most so many events within any span of time: a page's notifications, its
// downloads without a gesture, the ends of its web process.

#include <chrono>
#include <cstddef>
#include <deque>

namespace quillmeadow::shell {

class RateLimit {
public:
    using Clock = std::chrono::steady_clock;

    RateLimit(std::size_t limit, Clock::duration span) : limit_(limit), span_(span) {}

    // Takes a turn at `now` when fewer than the limit were taken within the span before it.
    bool take(Clock::time_point now = Clock::now()) {
        forget_before(now);
        if (times_.size() >= limit_) return false;
        times_.push_back(now);
        return true;
    }
    // Counts an event at `now` whatever came before; whether the limit is
    // reached with it. Only the last `limit` are kept.
    bool reached_with(Clock::time_point now = Clock::now()) {
        forget_before(now);
        times_.push_back(now);
        if (times_.size() > limit_) times_.pop_front();
        return times_.size() >= limit_;
    }

private:
    void forget_before(Clock::time_point now) {
        while (!times_.empty() && now - times_.front() > span_) times_.pop_front();
    }

    std::size_t limit_;
    Clock::duration span_;
    std::deque<Clock::time_point> times_;
};

}  // namespace quillmeadow::shell
