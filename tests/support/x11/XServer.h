#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

namespace testsupport {

// A virtual X server of the test's own, with the few client requests the tests need.
class XServer {
 public:
  XServer();
  ~XServer();
  // False when no virtual X server could be started (Xvfb missing).
  bool Running() const { return !display_.isEmpty(); }
  QString Display() const { return display_; }

  // Waits for a top-level window with that title; its id, or nullopt after the time-out.
  std::optional<unsigned long> WaitForWindow(const QString& title, int timeoutMs);
  // Asks the window to close the way a window manager does (WM_DELETE_WINDOW).
  void RequestClose(unsigned long window);

  // Asks the window whether its program still answers, the way a window manager does
  // (_NET_WM_PING); whether the answer came within timeoutMs.
  bool Answers(unsigned long window, int timeoutMs);
  // Gives the window the input focus and presses and releases a key (an X keysym name such as
  // "space") in it.
  void PressKey(unsigned long window, const char* keysym);

  // A property of 32-bit items (CARDINAL and the like) as a window manager reads it; empty
  // when the window does not have it.
  std::vector<quint32> Property32(unsigned long window, const char* name);
  // WM_CLASS: the instance name, then the class name; empty when the window has none.
  QStringList WindowClass(unsigned long window);

 private:
  QProcess xvfb_;
  QString display_;
  void* connection_ = nullptr;
  long pings_ = 0;
};

}  // namespace testsupport
