// The headless world's frame and clone costs, beside the floor: a plain vector of objects whose virtual frame
// method is called in a loop. Goal: a frame of the world at least half the floor's speed.
//
//   BM_WorldFrame       10000 objects with one script each, one frame per iteration (1000 frames)
//   BM_FloorFrame       10000 plain objects, one virtual call each per iteration (1000 iterations)
//   BM_CloneTemplate    a 50-object template cloned into the scene (1000 clones, destroyed as they go)

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/host.h"
#include "engine/log_console.h"
#include "engine/runtime.h"
#include "engine/scene_object.h"
#include "engine/scenes.h"
#include "engine/world.h"

// The floor is one real virtual call per object per frame: its base has external linkage, its frame method is not
// inlined and every frame's stores are kept (ClobberMemory), so that the compiler neither turns the calls into
// inlined code nor folds a thousand frames into one.
namespace bench_floor {
struct PlainBase {
    virtual ~PlainBase() = default;
    virtual void Frame() = 0;
};
}  // namespace bench_floor

namespace {

constexpr int kObjects = 10000;
constexpr int kFrames = 1000;
constexpr int kTemplateObjects = 50;
constexpr int kClones = 1000;

// Each frame method counts its own frames (no chain of stores to one shared counter sets the pace); the counts are
// summed here at the end.
int64_t sink = 0;

struct Plain final : bench_floor::PlainBase {
    int64_t frames = 0;
    __attribute__((noinline)) void Frame() override { ++frames; }
};

class Ticker : public Engine::ComponentT<Ticker> {
public:
    int64_t frames = 0;
    void OnFrame() override { ++frames; }
};

Engine::HeadlessHost& Host() {
    static Engine::HeadlessHost host;
    return host;
}

void BM_WorldFrame(benchmark::State& state) {
    Engine::LogConsole::SetEcho(false);
    Host().Start();
    std::vector<Ticker*> tickers;
    for (int i = 0; i < kObjects; ++i)
        tickers.push_back(Engine::SceneObject::Create("o")->Add<Ticker>());
    Host().Step(1.0 / 60.0);  // starts
    for (auto _ : state)
        Host().Step(1.0 / 60.0);
    for (Ticker* t : tickers)
        sink += t->frames;
    state.counters["frames_per_second"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    benchmark::DoNotOptimize(sink);
    Engine::Runtime::Shutdown();
}
BENCHMARK(BM_WorldFrame)->Iterations(kFrames)->Unit(benchmark::kMicrosecond);

void BM_FloorFrame(benchmark::State& state) {
    std::vector<std::unique_ptr<bench_floor::PlainBase>> objects;
    objects.reserve(kObjects);
    for (int i = 0; i < kObjects; ++i)
        objects.push_back(std::make_unique<Plain>());
    benchmark::DoNotOptimize(objects.data());
    for (auto _ : state) {
        for (auto& o : objects)
            o->Frame();
        benchmark::ClobberMemory();  // every frame's calls happen, none are folded into the next
    }
    for (auto& o : objects)
        sink += static_cast<Plain&>(*o).frames;
    state.counters["frames_per_second"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    benchmark::DoNotOptimize(sink);
}
BENCHMARK(BM_FloorFrame)->Iterations(kFrames)->Unit(benchmark::kMicrosecond);

void BM_CloneTemplate(benchmark::State& state) {
    Engine::LogConsole::SetEcho(false);
    Host().Start();
    Engine::ResourceFolder::RegisterPrefab("Bench/Squad", [](Engine::SceneObject& root) {
        root.Add<Ticker>();
        Engine::Transform* parent = &root.transform();
        for (int i = 1; i < kTemplateObjects; ++i) {
            Engine::SceneObject* o = Engine::SceneObject::CreateTemplate("m" + std::to_string(i), parent);
            o->Add<Ticker>();
            if (i % 7 == 0) parent = &o->transform();
        }
    });
    auto* prefab = Engine::ResourceFolder::Load<Engine::SceneObject>("Bench/Squad");
    int made = 0;
    for (auto _ : state) {
        Engine::SceneObject* copy = Engine::Clone(*prefab);
        benchmark::DoNotOptimize(copy);
        Engine::Destroy(copy);
        if (++made % 100 == 0) {
            state.PauseTiming();
            Host().Step(1.0 / 60.0);  // frees the destroyed copies
            state.ResumeTiming();
        }
    }
    state.counters["clones_per_second"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    Engine::Runtime::Shutdown();
}
BENCHMARK(BM_CloneTemplate)->Iterations(kClones)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
