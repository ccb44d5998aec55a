// The single-instance check between real processes of the probe (single_instance_probe.cpp) and
// an instance in this process.
#include "shell/single_instance.h"

#include "event_wait.h"
#include "qt_printers.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QTemporaryDir>

#include <memory>
#include <vector>

using nalvek::shell::SingleInstance;

namespace {

// Returns without waiting for the process to start. The folder goes first because the probe takes
// it as the place of the instance and forwards only what follows. Errors go to the test's own
// output, which keeps standard output for the lines that are compared.
std::unique_ptr<QProcess> startProbe(const QString& folder, const QStringList& arguments) {
  auto probe = std::make_unique<QProcess>();
  probe->setProcessChannelMode(QProcess::ForwardedErrorChannel);
  probe->start(QStringLiteral(SINGLE_INSTANCE_PROBE), QStringList{folder} + arguments);
  return probe;
}

// The limit of 15 seconds exceeds the five the probe runs by itself. The wait blocks this thread
// without running its event loop, so an instance living in this process cannot answer a probe
// meanwhile.
QStringList outputOf(QProcess& probe) {
  probe.waitForFinished(15'000);
  return QString::fromUtf8(probe.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
}

class SingleInstanceTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(folder.isValid()); }
  // A new folder for each test keeps the instances of different tests apart.
  QTemporaryDir folder;
};

TEST_F(SingleInstanceTest, AStartDuringAnotherStartWaitsAndForwardsToIt) {
  SingleInstance first(folder.path());
  std::vector<QStringList> forwarded;
  QObject::connect(&first, &SingleInstance::forwarded,
                   [&](const QStringList& arguments) { forwarded.push_back(arguments); });
  ASSERT_EQ(first.forwardToRunning({"first"}), SingleInstance::Forward::NoneRunning);

  // The second start comes while the first has found no instance but does not listen yet.
  auto second = startProbe(folder.path(), {"nalvek://@alice"});
  // Gives the second start up to 1.5 seconds to arrive and wait. The result is not checked, since
  // the probe is expected to be still running.
  processEventsUntil([&] { return second->state() == QProcess::NotRunning; }, 1500);
  ASSERT_TRUE(first.listen());

  // Events must be processed here, because the first instance receives the forwarded arguments in
  // this thread.
  ASSERT_TRUE(processEventsUntil([&] { return second->state() == QProcess::NotRunning; }));
  EXPECT_EQ(outputOf(*second), QStringList{"delivered"});
  ASSERT_EQ(forwarded.size(), 1u);
  EXPECT_EQ(forwarded[0], QStringList{"nalvek://@alice"});
}

TEST_F(SingleInstanceTest, OfTwoStartsAtTheSameMomentOneRunsAndTheOtherForwardsToIt) {
  // Repeated because which process wins varies from round to round. The shared folder also means
  // that each round starts where the previous runner has ended.
  for (int round = 0; round < 10; ++round) {
    auto a = startProbe(folder.path(), {"a"});
    auto b = startProbe(folder.path(), {"b"});
    const QStringList outputs[] = {outputOf(*a), outputOf(*b)};
    const bool aRuns = outputs[0].value(0) == "running";
    const QStringList& running = outputs[aRuns ? 0 : 1];
    const QStringList& other = outputs[aRuns ? 1 : 0];
    // If a runs, the outputs must be "running", "forwarded b" for a and "delivered" for b; if b
    // runs, the roles swap. Two runners or two forwarders fail here.
    ASSERT_EQ(running, (QStringList{"running", QStringLiteral("forwarded %1").arg(aRuns ? "b" : "a")}))
        << "round " << round << ": " << outputs[0].join(", ").toStdString() << " / "
        << outputs[1].join(", ").toStdString();
    EXPECT_EQ(other, QStringList{"delivered"}) << "round " << round;
  }
}

TEST_F(SingleInstanceTest, ASocketLeftByACrashIsTakenOver) {
  auto crashed = startProbe(folder.path(), {"abandon"});
  ASSERT_EQ(outputOf(*crashed), QStringList{"running"});

  SingleInstance next(folder.path());
  // The socket is still there but nobody listens on it, which must count as no running instance
  // and not as a failed delivery.
  EXPECT_EQ(next.forwardToRunning({"next"}), SingleInstance::Forward::NoneRunning);
  EXPECT_TRUE(next.listen());
}

}  // namespace
