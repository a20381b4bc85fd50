// DList iteration against std::list of std::shared_ptr, over lists of 16 to
// 4096 elements. DList steps by counted node handles; reading a value either
// copies its handle (operator*) or borrows it (Value).

#include "base/DList.h"

#include <benchmark/benchmark.h>

#include <list>
#include <memory>

namespace {

struct Item {
    int32_t value;
    explicit Item(int32_t v = 0) : value(v) {}
};

void BM_DListIterateBorrow(benchmark::State& state) {
    vosk::DList<Item> list;
    for (int64_t i = 0; i < state.range(0); ++i) list.Add(vosk::rcptr<Item>::Make(int32_t(i)));
    for (auto _ : state) {
        int64_t sum = 0;
        for (auto it = list.Begin(), end = list.End(); it != end; ++it) sum += it.Value()->value;
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_DListIterateBorrow)->Range(16, 4096);

void BM_DListIterateCopy(benchmark::State& state) {
    vosk::DList<Item> list;
    for (int64_t i = 0; i < state.range(0); ++i) list.Add(vosk::rcptr<Item>::Make(int32_t(i)));
    for (auto _ : state) {
        int64_t sum = 0;
        for (vosk::rcptr<Item> v : list) sum += v->value;
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_DListIterateCopy)->Range(16, 4096);

void BM_StdListSharedIterateBorrow(benchmark::State& state) {
    std::list<std::shared_ptr<Item>> list;
    for (int64_t i = 0; i < state.range(0); ++i) list.push_back(std::make_shared<Item>(int32_t(i)));
    for (auto _ : state) {
        int64_t sum = 0;
        for (const auto& v : list) sum += v->value;
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_StdListSharedIterateBorrow)->Range(16, 4096);

void BM_StdListSharedIterateCopy(benchmark::State& state) {
    std::list<std::shared_ptr<Item>> list;
    for (int64_t i = 0; i < state.range(0); ++i) list.push_back(std::make_shared<Item>(int32_t(i)));
    for (auto _ : state) {
        int64_t sum = 0;
        for (std::shared_ptr<Item> v : list) sum += v->value;
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_StdListSharedIterateCopy)->Range(16, 4096);

}  // namespace
