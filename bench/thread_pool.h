// A small host-side thread pool, and one aggregation run on it: cut into
// parts by tavrel_split.h, each part's order checked on the pool, then,
// once every check has passed, each part called on the pool.
#ifndef TAVREL_BENCH_THREAD_POOL_H
#define TAVREL_BENCH_THREAD_POOL_H

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "tavrel_split.h"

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

// One call of fn with the six arguments, made on the pool: split into at
// most pool.size() parts, every part checked, and every part called if all
// are in order, else one call on this thread. Returns the parts called (0
// for the one call).
inline std::size_t aggregate_on_pool(ThreadPool& pool, tavrel_aggregation_fn fn, const double* keys,
                                     const double* nkeys, const double* ngroups,
                                     const double* values, const double* groupkeys,
                                     double* products) {
    std::vector<tavrel_part> parts(pool.size());
    parts.resize(tavrel_split(keys, nkeys, ngroups, values, groupkeys, products, parts.size(),
                              parts.data()));
    std::vector<char> in_order(parts.size(), 1); // one part needs no check
    if (parts.size() > 1)
        pool.run(parts.size(), [&](std::size_t p) {
            in_order[p] = static_cast<char>(tavrel_part_in_order(keys, groupkeys, &parts[p]));
        });
    if (std::count(in_order.begin(), in_order.end(), 0) > 0) {
        fn(keys, nkeys, ngroups, values, groupkeys, products);
        return 0;
    }
    pool.run(parts.size(), [&](std::size_t p) {
        tavrel_aggregate_part(fn, keys, values, groupkeys, products, &parts[p]);
    });
    return parts.size();
}

#endif
