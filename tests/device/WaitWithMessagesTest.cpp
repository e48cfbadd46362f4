/*
 * Tests that device::WaitWithMessages runs queued events even for a zero wait, lasts at least its
 * time while timers fire, and returns late when a handler inside it runs longer.
 */
#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include "device/WaitWithMessages.h"

namespace {

TEST(WaitWithMessages, ZeroProcessesPendingEventsOnce) {
  int delivered = 0;
  QObject target;
  QMetaObject::invokeMethod(
      &target, [&] { ++delivered; }, Qt::QueuedConnection);
  QMetaObject::invokeMethod(
      &target, [&] { ++delivered; }, Qt::QueuedConnection);
  // Even with zero time, both queued calls run before it returns.
  device::WaitWithMessages(0);
  EXPECT_EQ(delivered, 2);
}

TEST(WaitWithMessages, WaitsAtLeastTheTime) {
  QElapsedTimer clock;
  clock.start();
  device::WaitWithMessages(150);
  EXPECT_GE(clock.elapsed(), 150);
}

TEST(WaitWithMessages, DeliversEventsWhileItWaits) {
  int ticks = 0;
  QTimer timer;
  QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
  timer.start(10);
  device::WaitWithMessages(150);
  // A 10 ms timer could fire about 15 times in 150 ms; five shows events ran during the wait.
  EXPECT_GE(ticks, 5);
}

TEST(WaitWithMessages, AHandlerRunningInsideTheWaitLengthensIt) {
  QElapsedTimer clock;
  clock.start();
  // Something run from inside the wait (a nested handler, a modal box) that lasts past it.
  QTimer::singleShot(20, [] { device::WaitWithMessages(300); });
  device::WaitWithMessages(100);
  // The inner 300 ms wait begins at about 20 ms, so the outer one returns no sooner than about 320
  // ms.
  EXPECT_GE(clock.elapsed(), 320);
}

}  // namespace
