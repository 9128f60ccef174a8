/*
 * Runs one scene on a platform through its bridge. The constructor sends a text copy of the scene
 * and gets back a world id. advanceTo steps that world on the session's own clock, which the
 * platform reads through clock(), and recordTick turns each step into a logged Tick that also
 * feeds the distance travelled, the goal tracker and any streamed CSV. Failed bridge calls are
 * checked against attachment, so a closed or replaced world raises SessionDetached. While
 * watching, motor commands, note() and the platform's analog read count are weighed against a
 * limit since the clock last moved.
 */
#include "Session.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <string>

#include <fmt/format.h>

#include "Reports.hpp"
#include "corvel/hal/sim/SegmentMotion.hpp"

namespace corvel::tools {
namespace {

using hal::platform::BridgeOk;
using hal::platform::BridgeWorldState;

// Two times closer than this are one: a tick that lands a rounding error past the longest
// step is not split into a step and a sliver.
constexpr double kTimeTolerance = 1e-9;

// A long advance offers its caller a look in (to stop it) every this many steps.
constexpr std::uint64_t kPollEvery = 4096;

// `seconds` on the nanosecond grid that sleeps and timelines use, so that the clock reads
// 6.52 after 6.47 and a longest tick, not 6.519999999999997.
double onNanoseconds(double seconds) { return std::round(seconds * 1e9) / 1e9; }

}  // namespace

Session::Session(const hal::platform::PlatformBridge& bridge, const hal::sim::Scene& scene,
                 const std::string& sourceName, std::uint64_t seed)
    : bridge_(bridge), scene_(scene) {
    // Ports 0 to 5 are read on every tick; any higher port only goes to the skipped list. Both
    // lists are then sorted ascending for the reports.
    for (const auto& [port, sensor] : scene_.world.sensors) {
        (port <= 5 ? result_.ports : result_.skipped).push_back(port);
    }
    std::sort(result_.ports.begin(), result_.ports.end());
    std::sort(result_.skipped.begin(), result_.skipped.end());
    result_.zones = scene_.zones;
    if (scene_.goal) {
        // Only a scene with a goal gets a tracker; goal() returns none otherwise.
        goalTracker_.emplace(scene_);
    }
    // The scene's bound on the history is the bound on the ticks kept at full resolution;
    // without one, a long run still keeps no more than kDefaultKeptTicks.
    log_.keep(scene_.world.poseHistoryLimit > 0 ? scene_.world.poseHistoryLimit
                                                : kDefaultKeptTicks);

    // The platform loads its own copy from text: the scene crosses as the format it reads. The
    // session records every step itself (bounded as its log is told), so the world's own pose
    // history, which nothing reads here, keeps only the newest pose instead of growing.
    hal::sim::Scene attached = scene_;
    attached.world.poseHistoryLimit = 1;
    const std::string text = hal::sim::dumpScene(attached);
    char error[1024] = "";
    // The bridge gets the static clock trampoline with `this` as its context, so the platform can
    // read now_. The destructor's close() detaches before the session goes away.
    id_ = bridge_.attachScene(text.data(), text.size(), sourceName.c_str(), seed, &Session::clock,
                              this, error, sizeof error);
    // An id of 0 means the platform refused the scene, and `error` holds its message.
    if (id_ == 0) {
        throw hal::sim::SceneError(error);
    }
    // Where the robot was put down: the scene's start, scattered when it declares so.
    const BridgeWorldState put = state();
    // Seeding last_ makes the first tick's stepWallContacts count only that step's contacts.
    last_ = put;
    // The distance travelled counts from the pose the platform put the robot at, which can differ
    // from the scene's start when it is scattered.
    result_.start = previous_ = {put.pose.x, put.pose.y, put.pose.theta};
    obstacles_ = hal::sim::buildObstacles(scene_.world.table);
    // What each port reads before the first step, so that the reports show readings from 0 s.
    for (const auto port : result_.ports) {
        result_.startReadings.push_back(reading(port));
    }
}

// The destructor only closes, so a world already detached or replaced is left alone.
Session::~Session() { close(); }

double Session::clock(void* self) { return static_cast<const Session*>(self)->now_; }

bool Session::attached() const {
    BridgeWorldState ignored{};
    // A world replaced by a newer session still has closed_ false, but worldState no longer
    // succeeds for this id.
    return !closed_ && bridge_.worldState(id_, &ignored) == BridgeOk;
}

void Session::close() {
    if (!closed_) {
        // Called for its side effect: storedReadMask caches the bits while the bridge still
        // answers, so result() after closing still lists the ports. That is why it runs before
        // detach.
        storedReadPorts();  // the record keeps them
        bridge_.detach(id_);
        closed_ = true;
    }
}

void Session::requireAttached() const {
    if (!attached()) {
        throw SessionDetached(closed_ ? "this simulation is closed"
                                      : "this simulation was replaced by a newer one; use that "
                                        "one, or load this scene again");
    }
}

void Session::advanceTo(double time, const std::function<void()>& poll) {
    // This check must come first: for NaN, the comparison below is false and would let it through.
    if (!std::isfinite(time)) {
        throw std::invalid_argument(fmt::format("cannot advance the clock to {} s", time));
    }
    // A time in the past gives a negative gap and passes; the loop then takes no step.
    if (time - now_ > kMaxAdvanceSeconds) {
        throw std::invalid_argument(fmt::format(
            "cannot advance the clock by {:.6g} s at once: at most {:.0f} s ({:.1f} days) of "
            "simulated time, {} steps, can be run at a time",
            time - now_, kMaxAdvanceSeconds, kMaxAdvanceSeconds / 86400.0, kMaxTicks));
    }
    requireAttached();
    // One look at the platform's reads per advance: stepping the world reads no port, so the
    // count after the steps is this one.
    const bool watched = watching_ && time > now_;
    // Example: with a limit of 1000, 10 activities noted, and reads at 5000 against 4000 when the
    // clock last moved, 10 + 1000 = 1010 exceeds the limit, so the advance throws before any step.
    const std::uint64_t reads = watched ? analogReads() : 0;
    if (watched && !stalled_ && exceeds(reads)) {
        stall();
    }
    std::uint64_t steps = 0;
    const double before = now_;
    while (time > now_) {
        // The platform never steps the world by more than maxTick per step.
        now_ = time - now_ > kMaxTick + kTimeTolerance ? onNanoseconds(now_ + kMaxTick) : time;
        // Every step counts as the clock moving, so activity noted so far is forgotten.
        sinceClockMoved_ = 0;
        if (bridge_.advance(id_) != BridgeOk) {
            // If detachment caused the failure, this throws SessionDetached instead of the generic
            // error below.
            requireAttached();
            throw std::runtime_error("the platform could not step the world");
        }
        recordTick();
        // The step count starts from this call, so poll runs after steps 4096, 8192 and so on. If
        // poll throws, the ticks recorded so far stay.
        if (poll && ++steps % kPollEvery == 0) {
            poll();
        }
    }
    if (watched && now_ > before) {
        // The baseline only moves when at least one step was taken.
        readsWhenClockMoved_ = reads;
    }
}

void Session::recordTick() {
    const BridgeWorldState now = state();
    Tick tick;
    tick.time = now_;
    tick.pose = {now.pose.x, now.pose.y, now.pose.theta};
    tick.wallContacts = now.wallContacts;
    // Contacts of this step alone, from the running total against the state after the previous
    // step.
    tick.stepWallContacts = now.wallContacts - last_.wallContacts;
    last_ = now;
    std::copy(std::begin(now.wheelSpeed), std::end(now.wheelSpeed), tick.wheelSpeeds.begin());
    tick.readings.reserve(result_.ports.size());
    for (const auto port : result_.ports) {
        tick.readings.push_back(reading(port));
    }
    // Straight-line distance per step; placeRobot resets previous_ so that a jump is not added.
    result_.distance += std::hypot(static_cast<double>(tick.pose.x - previous_.x),
                                   static_cast<double>(tick.pose.y - previous_.y));
    previous_ = tick.pose;
    if (csv_) {
        writeCsvRow(*csv_, tick);
    }
    if (goalTracker_) {
        goalTracker_->update(tick.time, tick.pose, tick.wallContacts, now.slidSeconds);
    }
    // The tick goes into the log last, after the CSV and the goal tracker have used it.
    log_.add(tick);
}

void Session::writeCsv(std::ostream& out) const {
    writeCsvHeader(out, result_.ports, scene_.world);
    // Only ticks still kept at full resolution are written; older ones that the log dropped are
    // not.
    for (const auto& tick : log_.recent()) {
        writeCsvRow(out, tick);
    }
}

void Session::streamCsv(const std::string& path) {
    auto file = std::make_unique<std::ofstream>(path, std::ios::binary | std::ios::trunc);
    if (!*file) {
        throw std::runtime_error(fmt::format("{}: cannot write: {}", path, std::strerror(errno)));
    }
    // The header and the kept rows are written before csv_ is set, so recordTick starts appending
    // only after them. A failure here sets the stream's failbit, which finishCsv then reports.
    writeCsv(*file);
    csv_ = std::move(file);
    csvPath_ = path;
}

void Session::finishCsv() {
    if (!csv_) {
        return;
    }
    csv_->close();
    const bool written = !csv_->fail();
    // The stream is dropped before throwing, so a second call does nothing.
    csv_.reset();
    if (!written) {
        throw std::runtime_error(fmt::format("{}: cannot write: {}", csvPath_,
                                             errno != 0 ? std::strerror(errno) : "write failed"));
    }
}

void Session::setMotorCommand(int slot, double radPerSecond) {
    // The command counts as activity before it is checked, so even a rejected slot can throw
    // ProgramStalled first.
    note();
    if (slot < 0 || slot > 3) {
        throw std::out_of_range(
            fmt::format("motor slot {} does not exist: slots are 0 to 3", slot));
    }
    if (bridge_.setMotorCommand(id_, static_cast<std::uint32_t>(slot),
                                static_cast<float>(radPerSecond)) != BridgeOk) {
        // A failed command throws only when the world is detached.
        requireAttached();
    }
}

void Session::setWheelTarget(int wheel, double radPerSecond) {
    note();
    const std::size_t wheels = wheelCount();
    // Example: a two-wheel robot accepts wheels 0 and 1, and wheel 2 is rejected with "wheels 0 to
    // 1".
    if (wheel < 0 || static_cast<std::size_t>(wheel) >= wheels) {
        throw std::out_of_range(fmt::format(
            "wheel {} does not exist: the scene's robot has wheels 0 to {}", wheel, wheels - 1));
    }
    if (bridge_.setWheelTarget(id_, static_cast<std::uint32_t>(wheel),
                               static_cast<float>(radPerSecond)) != BridgeOk) {
        requireAttached();
        // Still attached but refused means the wheel has no slot to write to.
        throw std::out_of_range(fmt::format("wheel {} has no motor slot", wheel));
    }
}

double Session::sleepLateness() {
    double seconds = 0.0;
    // When closed, the bridge is not asked, and requireAttached throws the "closed" message.
    if (closed_ || bridge_.sleepLateness(id_, &seconds) != BridgeOk) {
        requireAttached();
    }
    return seconds;
}

BridgeWorldState Session::state() const {
    BridgeWorldState out{};
    if (closed_ || bridge_.worldState(id_, &out) != BridgeOk) {
        requireAttached();
    }
    return out;
}

int Session::reading(int port) const {
    // A negative port never reaches the bridge.
    const int value = port < 0 ? hal::platform::bridgeNoReading
                               : bridge_.worldReading(id_, static_cast<std::uint32_t>(port));
    // A closed session throws even when the bridge still answered.
    if (value == hal::platform::bridgeNoWorld || closed_) {
        requireAttached();
    }
    return value;
}

std::size_t Session::wheelCount() const {
    return scene_.world.driveMode == hal::sim::DriveMode::Mecanum ? 4 : 2;
}

std::optional<GoalJudgement> Session::goal() const {
    if (!goalTracker_) {
        return std::nullopt;
    }
    // The tracker is copied because finish() changes it, which keeps the live tracker judging the
    // rest of the run.
    GoalTracker judged = *goalTracker_;
    const GoalStatus status = judged.finish();
    return GoalJudgement{status == GoalStatus::Met ? "met" : "missed", judged.metAt(),
                         judged.whyMissed(), judged.description(), judged.slidSeconds()};
}

std::uint32_t Session::storedReadMask() const {
    std::uint32_t bits = 0;
    // The cache is updated only when the bridge answers, so a closed session returns the last bits
    // it saw.
    if (!closed_ && bridge_.storedReads(id_, &bits) == BridgeOk) {
        storedReads_ = bits;
    }
    return storedReads_;
}

std::vector<std::uint8_t> Session::storedReadPorts() const {
    const std::uint32_t bits = storedReadMask();
    std::vector<std::uint8_t> ports;
    // Only bits 0 to 5 become ports; any higher bit is ignored.
    for (std::uint8_t port = 0; port <= 5; ++port) {
        if ((bits >> port) & 1U) {
            ports.push_back(port);
        }
    }
    return ports;
}

bool Session::inZone(const std::string& name, hal::sim::InsideRule rule) const {
    std::string names;
    for (const auto& zone : scene_.zones) {
        // The first zone with the name decides. The names before it are gathered only for the
        // error message.
        if (zone.name == name) {
            const BridgeWorldState now = state();
            return insideZone(zone, scene_.world, {now.pose.x, now.pose.y, now.pose.theta}, rule);
        }
        names += (names.empty() ? "" : ", ") + zone.name;
    }
    throw std::invalid_argument(
        names.empty() ? fmt::format("no zone named \"{}\": the scene has no zones", name)
                      : fmt::format("no zone named \"{}\": the scene's zones are {}", name, names));
}

RunResult Session::result() const {
    RunResult out = result_;
    out.goal = goal();
    out.storedReadPorts = storedReadPorts();
    out.ticks = log_.frames();
    out.steps = log_.count();
    out.stride = log_.stride();
    out.finalWorld = scene_.world;
    const bool live = attached();
    // A detached session that never stepped reports the scene's own world unchanged.
    if (!live && log_.count() == 0) {
        return out;
    }
    // Once detached, the world is as the last step left it.
    const BridgeWorldState now = live ? state() : last_;
    auto& world = out.finalWorld;
    world.pose = {now.pose.x, now.pose.y, now.pose.theta};
    std::copy(std::begin(now.wheelSpeed), std::end(now.wheelSpeed), world.wheelSpeed.begin());
    std::copy(std::begin(now.wheelAngle), std::end(now.wheelAngle), world.wheelAngle.begin());
    std::copy(std::begin(now.motorCommand), std::end(now.motorCommand), world.motorCommand.begin());
    world.yawRate = now.yawRate;
    world.wallContacts = now.wallContacts;
    world.slidSeconds = now.slidSeconds;
    return out;
}

void Session::countDriveCommand(std::optional<double> cappedBy, double limit) {
    ++result_.driveCommands;
    if (!cappedBy) {
        return;
    }
    ++result_.cappedCommands;
    // Only a larger factor replaces the stored one, so on a tie the first factor and its limit are
    // kept.
    if (!result_.largestCapFactor || *cappedBy > *result_.largestCapFactor) {
        result_.largestCapFactor = cappedBy;
        result_.capLimit = limit;
    }
}

void Session::watch(bool on, std::uint64_t limit) {
    watching_ = on;
    stallLimit_ = limit;
    sinceClockMoved_ = 0;
    // Reads made before watching began are excluded by taking the platform's count now as the
    // baseline.
    readsWhenClockMoved_ = on ? analogReads() : 0;
    stalled_ = false;
}

void Session::note() {
    // Once stalled, every note throws. Otherwise the count rises first and throws when it passes
    // the limit: with a limit of 3, the fourth note throws.
    if (watching_ && (stalled_ || ++sinceClockMoved_ > stallLimit_)) {
        stall();
    }
}

bool Session::activityExceeded() {
    if (watching_ && !stalled_) {
        // Unlike note(), this marks the session stalled without throwing.
        stalled_ = exceeds(analogReads());
    }
    return watching_ && stalled_;
}

bool Session::exceeds(std::uint64_t reads) const {
    // Both counts come from the platform's running total of reads, and the baseline is the earlier
    // of the two.
    return sinceClockMoved_ + (reads - readsWhenClockMoved_) > stallLimit_;
}

std::uint64_t Session::analogReads() const {
    std::uint64_t count = 0;
    // A closed session, or a bridge that does not answer, counts as 0 reads.
    return !closed_ && bridge_.analogReads(id_, &count) == BridgeOk ? count : 0;
}

double Session::readSeconds() const {
    std::uint64_t nanoseconds = 0;
    return !closed_ && bridge_.readTime(id_, &nanoseconds) == BridgeOk
               ? static_cast<double>(nanoseconds) / 1e9
               : 0.0;
}

void Session::stall() {
    // A program that caught this goes on without the clock moving: it gets it again.
    stalled_ = true;
    throw ProgramStalled(fmt::format(
        "the program read its sensors or the clock, or commanded the motors, {} times without "
        "the simulated time moving: {}",
        stallLimit_, kStallAdvice));
}

std::vector<SensorView> Session::sensorView() const {
    // Readings are gathered in result_.ports order, which sensorViews pairs with the ports one to
    // one.
    const BridgeWorldState now = state();
    std::vector<int> readings;
    readings.reserve(result_.ports.size());
    for (const auto port : result_.ports) {
        readings.push_back(reading(port));
    }
    return sensorViews({now.pose.x, now.pose.y, now.pose.theta}, scene_.world, obstacles_,
                       result_.ports, readings);
}

void Session::placeRobot(const hal::sim::Pose& pose) {
    if (!std::isfinite(pose.x) || !std::isfinite(pose.y) || !std::isfinite(pose.theta)) {
        throw std::invalid_argument(
            fmt::format("cannot put the robot at ({}, {}) cm, heading {} rad: each must be a "
                        "finite number",
                        pose.x, pose.y, pose.theta));
    }
    const auto& table = scene_.world.table;
    const bool bordered = table.width > 0 && table.height > 0;
    // The edges themselves count as on the table. A table without a positive width and height sets
    // no bounds.
    if (bordered && (pose.x < 0 || pose.y < 0 || pose.x > table.width || pose.y > table.height)) {
        throw std::invalid_argument(fmt::format("({:.1f}, {:.1f}) cm is off the {} x {} cm table",
                                                pose.x, pose.y, table.width, table.height));
    }
    const hal::sim::Pose placed{pose.x, pose.y, hal::sim::wrapAngle(pose.theta)};
    // The table's four borders come last among the obstacles.
    const std::size_t walls = obstacles_.size() - (bordered ? 4 : 0);
    for (std::size_t i = 0; i < obstacles_.size(); ++i) {
        // The first overlapping obstacle rejects the pose. Its index, compared with `walls`, picks
        // the wording.
        if (hal::sim::boxSegmentContact(placed, scene_.world, obstacles_[i]).hit) {
            throw std::invalid_argument(
                fmt::format("the robot does not fit at ({:.1f}, {:.1f}) cm: it would overlap {}",
                            pose.x, pose.y, i < walls ? "a wall" : "the table's edge"));
        }
    }
    // All checks run before the attachment check, so a bad pose is rejected with
    // std::invalid_argument either way.
    requireAttached();
    if (bridge_.placeRobot(id_, {placed.x, placed.y, placed.theta}) != BridgeOk) {
        requireAttached();
        throw std::runtime_error("the platform could not put the robot down");
    }
    // Resetting previous_ keeps the jump out of the distance, and refreshing last_ makes the next
    // tick count wall contacts from here.
    previous_ = placed;
    last_ = state();
}

}  // namespace corvel::tools
