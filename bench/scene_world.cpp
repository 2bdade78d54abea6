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

namespace {

constexpr int kObjects = 10000;
constexpr int kFrames = 1000;
constexpr int kTemplateObjects = 50;
constexpr int kClones = 1000;

int64_t sink = 0;

class Ticker : public Engine::ComponentT<Ticker> {
public:
    int64_t frames = 0;
    void OnFrame() override { sink += ++frames; }
};

struct PlainBase {
    virtual ~PlainBase() = default;
    virtual void Frame() = 0;
};
struct Plain final : PlainBase {
    int64_t frames = 0;
    void Frame() override { sink += ++frames; }
};

Engine::HeadlessHost& Host() {
    static Engine::HeadlessHost host;
    return host;
}

void BM_WorldFrame(benchmark::State& state) {
    Engine::LogConsole::SetEcho(false);
    Host().Start();
    for (int i = 0; i < kObjects; ++i)
        Engine::SceneObject::Create("o")->Add<Ticker>();
    Host().Step(1.0 / 60.0);  // starts
    for (auto _ : state)
        Host().Step(1.0 / 60.0);
    state.counters["frames_per_second"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    benchmark::DoNotOptimize(sink);
    Engine::Runtime::Shutdown();
}
BENCHMARK(BM_WorldFrame)->Iterations(kFrames)->Unit(benchmark::kMicrosecond);

void BM_FloorFrame(benchmark::State& state) {
    std::vector<std::unique_ptr<PlainBase>> objects;
    objects.reserve(kObjects);
    for (int i = 0; i < kObjects; ++i)
        objects.push_back(std::make_unique<Plain>());
    for (auto _ : state)
        for (auto& o : objects)
            o->Frame();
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
