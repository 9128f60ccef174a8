// Box2D (2.4, the baseline) stepping the scenes of BenchWorlds.hpp: the same walls as static
// edges (walls thinner than 0.01 cm, the borders) and boxes (thick walls), and the robot as one
// dynamic box of the same size moving at the same velocity, stepped by the same 0.05 s. Box2D
// works in metres: every length is divided by 100. Compare with BM_StepOpenSpace and
// BM_StepSlidingAlongWall of SimulatorBenchmark.cpp (bench/native/ratios.py prints the ratios).

#include <benchmark/benchmark.h>

#if !__has_include(<box2d/b2_world.h>)
#error "The Box2D baseline is written for the Box2D 2.4 API (b2World), Debian's libbox2d-dev"
#endif
#include <box2d/box2d.h>

#include <cmath>
#include <cstdint>
#include <memory>

#include "BenchWorlds.hpp"

namespace {

namespace sim = corvel::hal::sim;

constexpr float kStep = 0.05F;
constexpr float kMetres = 0.01F;  // per cm

// The world's table as static Box2D shapes, the robot as a dynamic box at `start`.
struct Box2DScene {
    std::unique_ptr<b2World> world;
    b2Body* robot = nullptr;
};

Box2DScene buildScene(const sim::SimWorld& scene, const sim::Pose& start) {
    Box2DScene out;
    out.world = std::make_unique<b2World>(b2Vec2(0.0F, 0.0F));
    b2BodyDef groundDef;
    b2Body* ground = out.world->CreateBody(&groundDef);
    const auto edge = [&](float x1, float y1, float x2, float y2) {
        b2EdgeShape shape;
        shape.SetTwoSided(b2Vec2(x1 * kMetres, y1 * kMetres), b2Vec2(x2 * kMetres, y2 * kMetres));
        ground->CreateFixture(&shape, 0.0F);
    };
    for (const auto& e : scene.table.elements) {
        if (e.kind != sim::ElementKind::Wall) {
            continue;
        }
        const float length = std::hypot(e.x2 - e.x1, e.y2 - e.y1);
        if (e.width < 0.01F || length <= 1e-6F) {
            edge(e.x1, e.y1, e.x2, e.y2);
            continue;
        }
        b2PolygonShape shape;
        shape.SetAsBox(length * 0.5F * kMetres, e.width * 0.5F * kMetres,
                       b2Vec2((e.x1 + e.x2) * 0.5F * kMetres, (e.y1 + e.y2) * 0.5F * kMetres),
                       std::atan2(e.y2 - e.y1, e.x2 - e.x1));
        ground->CreateFixture(&shape, 0.0F);
    }
    const float w = scene.table.width, h = scene.table.height;
    edge(0, 0, w, 0);
    edge(w, 0, w, h);
    edge(w, h, 0, h);
    edge(0, h, 0, 0);

    b2BodyDef robotDef;
    robotDef.type = b2_dynamicBody;
    robotDef.position.Set(start.x * kMetres, start.y * kMetres);
    robotDef.angle = start.theta;
    robotDef.fixedRotation = true;
    out.robot = out.world->CreateBody(&robotDef);
    b2PolygonShape box;
    box.SetAsBox(scene.bodyLength * 0.5F * kMetres, scene.bodyWidth * 0.5F * kMetres);
    out.robot->CreateFixture(&box, 1.0F);
    return out;
}

// Steps from `start` again and again at (vx, vy) m/s in the table's frame, as stepFrom does for
// ours; the robot's velocity is set before each step, as the wheel speeds set ours.
void stepFrom(benchmark::State& state, const sim::SimWorld& scene, const sim::Pose& start, float vx,
              float vy) {
    Box2DScene s = buildScene(scene, start);
    const b2Vec2 at(start.x * kMetres, start.y * kMetres);
    std::int64_t touching = 0;
    for (auto _ : state) {
        s.robot->SetTransform(at, start.theta);
        s.robot->SetLinearVelocity(b2Vec2(vx, vy));
        s.world->Step(kStep, 8, 3);
        benchmark::DoNotOptimize(s.robot->GetPosition());
        touching += s.robot->GetContactList() != nullptr &&
                    s.robot->GetContactList()->contact->IsTouching();
    }
    state.counters["touching_per_step"] =
        static_cast<double>(touching) / static_cast<double>(state.iterations());
}

std::size_t segmentsOf(const benchmark::State& state) {
    return static_cast<std::size_t>(state.range(0));
}

void BM_Box2DStepOpenSpace(benchmark::State& state) {
    const sim::SimWorld scene = corvel::bench::robotMoving(segmentsOf(state), 1.0F);
    stepFrom(state, scene, scene.pose, 1.0F, 0.0F);
}
BENCHMARK(BM_Box2DStepOpenSpace)->ArgName("segments")->Arg(4)->Arg(40)->Arg(400);

void BM_Box2DStepSlidingAlongWall(benchmark::State& state) {
    const float vx = 0.8660254F, vy = -0.5F;
    const sim::SimWorld scene = corvel::bench::robotMoving(segmentsOf(state), vx, vy);
    stepFrom(state, scene, corvel::bench::kTouchingBottomBorder, vx, vy);
}
BENCHMARK(BM_Box2DStepSlidingAlongWall)->ArgName("segments")->Arg(4)->Arg(40)->Arg(400);

}  // namespace
