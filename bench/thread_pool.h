// A small host-side thread pool, and one aggregation run on it, cut into
// parts by tavrel_split.h: in two phases (every part's order checked on the
// pool, then, once every check has passed, every part called), or fused
// (small parts, each checked and at once called by the thread that holds
// it, its products saved first).
#ifndef TAVREL_BENCH_THREAD_POOL_H
#define TAVREL_BENCH_THREAD_POOL_H

#include <algorithm>
#include <atomic>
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

// The fused form: the call cut into small parts, about `chunk` elements and
// groups each, every thread taking a run of them in turn; a part is checked
// and, while no check has failed, its products are saved and it is called,
// so that its keys are still in cache when the call reads them. A failed
// check stops the others; the products of the parts called are then put
// back and one call is made. `saved` holds the saved products; kept from
// one call to the next, it costs no allocation. Returns the parts called (0
// for the one call).
inline std::size_t aggregate_on_pool_fused(ThreadPool& pool, tavrel_aggregation_fn fn,
                                           const double* keys, const double* nkeys,
                                           const double* ngroups, const double* values,
                                           const double* groupkeys, double* products,
                                           std::vector<double>& saved,
                                           std::size_t chunk = std::size_t{1} << 18) {
    const std::size_t weight = static_cast<std::size_t>(tavrel_cut_covered(*nkeys)) +
                               static_cast<std::size_t>(tavrel_cut_covered(*ngroups));
    const std::size_t threads = pool.size();
    std::vector<tavrel_part> parts(std::min<std::size_t>(
        TAVREL_SPLIT_MAX_PARTS, std::max(threads, (weight / chunk + threads) / threads * threads)));
    parts.resize(tavrel_split(keys, nkeys, ngroups, values, groupkeys, products, parts.size(),
                              parts.data()));
    if (parts.size() == 1) {
        fn(keys, nkeys, ngroups, values, groupkeys, products);
        return 1;
    }
    saved.resize(std::max(saved.size(), static_cast<std::size_t>(tavrel_cut_covered(*ngroups))));
    std::vector<char> called(parts.size(), 0);
    std::atomic<bool> failed{false};
    pool.run(threads, [&](std::size_t t) {
        for (std::size_t p = t * parts.size() / threads; p < (t + 1) * parts.size() / threads;
             ++p) {
            const tavrel_part& part = parts[p];
            if (failed.load(std::memory_order_relaxed)) return;
            if (!tavrel_part_in_order(keys, groupkeys, &part)) {
                failed.store(true, std::memory_order_relaxed);
                return;
            }
            std::copy_n(products + part.first_group, part.ngroups, saved.data() + part.first_group);
            tavrel_aggregate_part(fn, keys, values, groupkeys, products, &part);
            called[p] = 1;
        }
    });
    if (!failed.load()) return parts.size();
    for (std::size_t p = 0; p < parts.size(); ++p)
        if (called[p])
            std::copy_n(saved.data() + parts[p].first_group, parts[p].ngroups,
                        products + parts[p].first_group);
    fn(keys, nkeys, ngroups, values, groupkeys, products);
    return 0;
}

#endif
