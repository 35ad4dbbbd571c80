/*
 * Drives the engine turn by turn with small commands that record their runs and their destruction
 * in a string, so that order and lifetime can be compared as text. Each command runs a body given
 * by the test, which may requeue, suspend, throw or add further commands. A full turn runs every
 * queued command, while a partial turn runs those whose status asks for it. Halt state and wall
 * clock are global, so tests that change them have to restore them.
 */
#include "engine/loop/DownloadEngine.h"

#include <functional>

#include "core/Exception.h"
#include "engine/loop/HaltState.h"
#include "engine/loop/TimeBasedCommand.h"
#include "support/EngineTest.h"

namespace korvo {
namespace {

using namespace std::chrono_literals;

/// Writes its name to `trace` for each run, and in capitals when it is destroyed.
class TracedCommand final : public Command {
public:
  using Body = std::function<bool(Command&)>;

  TracedCommand(char name, std::string& trace, Body body)
      : Command(name), name_(name), trace_(trace), body_(std::move(body))
  {}
  ~TracedCommand() override { trace_ += static_cast<char>(name_ - 'a' + 'A'); }

  // Returning true tells the engine that the command is done and may be destroyed. With false, the
  // body must already have requeued or suspended the command.
  bool execute() override
  {
    trace_ += name_;
    return body_(*this);
  }

private:
  char name_;
  std::string& trace_;
  Body body_;
};

// Being the first base of the fixture, the string is built before the engine and destroyed after
// it. Commands still queued at the end write to it from their destructors.
struct Trace {
  std::string trace;
};

class Loop : protected Trace, public test::EngineTest {
protected:
  // A halt request left behind would act on the engine of the next test.
  ~Loop() override { global::globalHaltRequested = HaltState::NONE; }

  // The reference stays valid only as long as the engine, or whoever took the command over, keeps
  // it alive.
  Command& add(char name, TracedCommand::Body body)
  {
    auto command = std::make_unique<TracedCommand>(name, trace, std::move(body));
    Command& added = *command;
    engine.addCommand(std::move(command));
    return added;
  }

  const TracedCommand::Body finish = [](Command&) { return true; };
  const TracedCommand::Body stay = [this](Command& self) {
    engine.requeue(self);
    return false;
  };
};

TEST_F(Loop, InactiveCommandsRunInFullTurnsOnly)
{
  Command& a = add('a', stay);
  add('b', stay).setStatus(Command::STATUS_REALTIME);
  add('c', stay).setStatus(Command::STATUS_REALTIME_ONCE);
  // The event does not make the command run in a partial turn, and the turn clears it all the
  // same.
  a.readEventReceived();
  EXPECT_EQ(partialTurn(), 1);
  EXPECT_EQ(trace, "bc");
  EXPECT_FALSE(a.readEventEnabled());
  partialTurn();
  fullTurn();
  // The turns give bc, b and abc: the one-time status of c is used up after its first run, and the
  // full turn runs all three.
  EXPECT_EQ(trace, "bcbabc");
}

TEST_F(Loop, ACommandAddedDuringAPassWaitsForTheNext)
{
  add('a', [&](Command&) {
    add('c', finish).setStatus(Command::STATUS_ACTIVE);
    return true;
  });
  add('b', finish);
  EXPECT_EQ(fullTurn(), 1);
  EXPECT_EQ(trace, "aAbB");
  // A turn returns 1 even if it empties the queue; 0 comes from a run that finds nothing queued.
  EXPECT_EQ(partialTurn(), 1);
  EXPECT_EQ(trace, "aAbBcC");
  EXPECT_EQ(engine.run(true), 0);
}

TEST_F(Loop, AnExceptionCostsOnlyTheCommandThatThrew)
{
  add('a', stay);
  add('b', [&](Command& self) -> bool {
    // The command is back in the queue when it throws, and must be removed from there as well.
    engine.requeue(self);
    throw DlAbortEx("failed");
  });
  add('c', stay);
  EXPECT_THROW(engine.run(), DlAbortEx);
  EXPECT_EQ(global::globalHaltRequested, HaltState::LOOP_ENDED);
  fullTurn();
  // The throw ended the first pass before c, which therefore still stands ahead of the requeued a.
  EXPECT_EQ(trace, "abBca");
}

TEST_F(Loop, ASuspendedCommandOutlivesItsOwnExecute)
{
  add('a', [&](Command& self) {
    engine.suspend(self).reset();
    trace += '.';
    return false;
  });
  fullTurn();
  EXPECT_EQ(trace, "a.A");
}

TEST_F(Loop, ASuspendedCommandResumesWhenItsStandInIsQueued)
{
  std::unique_ptr<Command> standIn;
  add('a', [&](Command& self) {
    // The first run suspends itself and returns false; the second sees "aa", skips this and
    // finishes.
    if (trace == "a") {
      standIn = engine.suspend(self);
    }
    return trace != "a";
  });
  fullTurn();
  fullTurn();
  EXPECT_EQ(trace, "a");
  engine.addCommand(std::move(standIn));
  fullTurn();
  EXPECT_EQ(trace, "aaA");
}

TEST_F(Loop, ActsOnEachSignalOnceWithAnImmediateFullTurn)
{
  const RequestGroup& group = addDownload(1024, 1024);
  add('a', stay);
  global::globalHaltRequested = HaltState::GRACEFUL_REQUESTED;
  partialTurn();
  // An inactive command ran in a partial turn, so the signal must have caused a full one.
  EXPECT_EQ(trace, "a");
  EXPECT_EQ(global::globalHaltRequested, HaltState::GRACEFUL);
  EXPECT_TRUE(group.isHaltRequested());
  EXPECT_FALSE(group.isForceHaltRequested());

  global::globalHaltRequested = HaltState::FORCE_REQUESTED;
  partialTurn();
  EXPECT_EQ(global::globalHaltRequested, HaltState::FORCED);
  EXPECT_TRUE(group.isForceHaltRequested());
  // A plain halt request after a forced one must not weaken it.
  engine.requestHalt();
  EXPECT_TRUE(engine.isForceHaltRequested());
}

TEST_F(Loop, PeriodicWorkCountsFromItsLastRun)
{
  struct Periodic : TimeBasedCommand {
    using TimeBasedCommand::TimeBasedCommand;
    void process() override { ++runs; }
    int runs = 0;
  };
  // The engine samples the clock itself, so the clock is moved from inside the turn.
  Timer now = global::wallclock();
  add('a', [&](Command& self) {
    global::wallclock() = now;
    return stay(self);
  });
  auto command = std::make_unique<Periodic>(1, engine, 10s, true);
  const Periodic& periodic = *command;
  engine.addRoutineCommand(std::move(command));

  // The run at 15.000 s starts a new interval of 10 s. At 24.999 s nothing happens yet, though a
  // fixed grid would have fired at 20 s, and at 25.000 s the second run follows.
  for (const auto& [step, runs] : {std::pair{9999ms, 0}, {5001ms, 1}, {9999ms, 1}, {1ms, 2}}) {
    now.advance(step);
    fullTurn();
    EXPECT_EQ(periodic.runs, runs);
  }
  global::wallclock().reset();
}

TEST_F(Loop, OnlyTheSecretIsAValidToken)
{
  // With no secret set, any token is accepted.
  EXPECT_TRUE(engine.validateToken("anything"));
  option->put(PREF_RPC_SECRET, "secret");
  EXPECT_TRUE(engine.validateToken("secret"));
  for (const char* wrong : {"", "secre", "secrets", "Secret"}) {
    EXPECT_FALSE(engine.validateToken(wrong)) << wrong;
  }
}

} // namespace
} // namespace korvo
