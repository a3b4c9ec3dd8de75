// A small host-side thread pool, and the split a host makes to run one
// aggregation as independent calls on several threads.
#ifndef TAVREL_BENCH_THREAD_POOL_H
#define TAVREL_BENCH_THREAD_POOL_H

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// One call's share: a range of groups and the range of elements that can
// match them. With ascending element keys and strictly ascending group keys,
// the calls over all parts give the same bits as one call over everything.
struct Part {
    std::size_t first_key, first_group;
    double nkeys, ngroups;
};

inline std::vector<Part> split_by_groups(const std::vector<double>& keys,
                                         const std::vector<double>& groupkeys, std::size_t parts) {
    const std::size_t n = keys.size(), m = groupkeys.size();
    // Part t starts at the first group whose key is at least the key of
    // element t*n/parts, and at the first element of that group's key.
    std::vector<std::size_t> group_at(parts + 1, m), key_at(parts + 1, n);
    group_at[0] = key_at[0] = 0;
    for (std::size_t t = 1; t < parts; ++t) {
        const double split = keys[t * n / parts];
        group_at[t] = static_cast<std::size_t>(
            std::lower_bound(groupkeys.begin(), groupkeys.end(), split) - groupkeys.begin());
        group_at[t] = std::max(group_at[t], group_at[t - 1]);
        key_at[t] = group_at[t] == m
                        ? n
                        : static_cast<std::size_t>(
                              std::lower_bound(keys.begin(), keys.end(), groupkeys[group_at[t]]) -
                              keys.begin());
    }
    std::vector<Part> out;
    for (std::size_t t = 0; t < parts; ++t)
        out.push_back({key_at[t], group_at[t], static_cast<double>(key_at[t + 1] - key_at[t]),
                       static_cast<double>(group_at[t + 1] - group_at[t])});
    return out;
}

class ThreadPool {
  public:
    explicit ThreadPool(std::size_t threads) {
        for (std::size_t t = 0; t < std::max<std::size_t>(threads, 1); ++t)
            workers_.emplace_back([this] { work(); });
    }
    ~ThreadPool() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        for (auto& w : workers_)
            w.join();
    }
    std::size_t size() const { return workers_.size(); }

    // Runs task(0) .. task(count - 1) on the pool and waits for all of them.
    void run(std::size_t count, const std::function<void(std::size_t)>& task) {
        std::unique_lock<std::mutex> lock(mutex_);
        task_ = &task;
        next_ = 0;
        count_ = count;
        pending_ = count;
        wake_.notify_all();
        done_.wait(lock, [this] { return pending_ == 0; });
        task_ = nullptr;
    }

  private:
    void work() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return stop_ || (task_ && next_ < count_); });
            if (stop_) return;
            const std::size_t p = next_++;
            const auto* task = task_;
            lock.unlock();
            (*task)(p);
            lock.lock();
            if (--pending_ == 0) done_.notify_all();
        }
    }

    std::vector<std::thread> workers_;
    std::mutex mutex_;
    std::condition_variable wake_, done_;
    const std::function<void(std::size_t)>* task_ = nullptr;
    std::size_t next_ = 0, count_ = 0, pending_ = 0;
    bool stop_ = false;
};

#endif
