/*
 * Starts an Xvfb server on a display that Xvfb picks itself and opens one Xlib connection to it.
 * Through that connection it plays a window manager toward the program's windows: it finds them by
 * title, asks them to close, pings them, sends keys and reads their properties. Every method
 * except the destructor expects the constructor to have succeeded, that is Running() is true,
 * because each one uses the connection as given. WaitForWindow and Answers read from the same
 * event queue, so an event that one of them takes is gone for the other. Both wait with poll on
 * the connection's socket rather than by spinning.
 */
#include "support/x11/XServer.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <poll.h>
#include <QDeadlineTimer>
#include <QStandardPaths>
#include <functional>

namespace testsupport {

namespace {

// The header holds the connection as void* and includes no Xlib header; this casts it back to
// Display*.
Display* Dpy(void* connection) {
  return static_cast<Display*>(connection);
}

// The title as Qt sets it: _NET_WM_NAME in UTF-8, WM_NAME where that is missing.
QString WindowTitle(::Display* dpy, Window w) {
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  const Atom netName = XInternAtom(dpy, "_NET_WM_NAME", False);
  const Atom utf8 = XInternAtom(dpy, "UTF8_STRING", False);
  // Reads up to 1024 32-bit units of _NET_WM_NAME, typed UTF8_STRING. It falls back to WM_NAME
  // only when this call fails or returns no data.
  if (XGetWindowProperty(dpy, w, netName, 0, 1024, False, utf8, &type, &format, &count, &after,
                         &data) == Success &&
      data) {
    QString title = QString::fromUtf8(reinterpret_cast<const char*>(data), count);
    XFree(data);
    return title;
  }
  XTextProperty property;
  if (!XGetWMName(dpy, w, &property) || !property.value)
    return {};
  QString title = QString::fromUtf8(reinterpret_cast<const char*>(property.value),
                                    static_cast<int>(property.nitems));
  XFree(property.value);
  return title;
}

// Searches the window tree below parent depth first. Each child's own title is checked before its
// subtree, and the loop ends at the first hit. The children array from XQueryTree is freed whether
// or not a window was found.
std::optional<Window> FindWindow(::Display* dpy, Window parent, const QString& title) {
  Window root, ancestor, *children = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(dpy, parent, &root, &ancestor, &children, &count))
    return std::nullopt;
  std::optional<Window> found;
  for (unsigned int i = 0; i < count && !found; ++i) {
    if (WindowTitle(dpy, children[i]) == title)
      found = children[i];
    else
      found = FindWindow(dpy, children[i], title);
  }
  if (children)
    XFree(children);
  return found;
}

}  // namespace

// Any failure leaves display_ empty, so Running() is false. The failures are: no Xvfb on the PATH,
// no start within 5 s, no complete display number within 10 s, or no connection.
XServer::XServer() {
  const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
  if (xvfb.isEmpty())
    return;
  // Xvfb picks a free display itself and tells its number on the descriptor given.
  xvfb_.start(xvfb, {"-displayfd", "1", "-screen", "0", "1024x768x24", "-nolisten", "tcp"});
  if (!xvfb_.waitForStarted(5000))
    return;
  QByteArray number;
  QDeadlineTimer deadline(10000);
  // The number may arrive in pieces, so output is gathered until a newline ends it. For example,
  // "99\n" gives the display ":99".
  while (!number.contains('\n') && !deadline.hasExpired()) {
    xvfb_.waitForReadyRead(static_cast<int>(deadline.remainingTime()));
    number += xvfb_.readAllStandardOutput();
  }
  if (!number.contains('\n'))
    return;
  display_ = QStringLiteral(":") + QString::fromLatin1(number.trimmed());
  connection_ = XOpenDisplay(display_.toLatin1().constData());
  if (!connection_) {
    display_.clear();
    return;
  }
  // Top-level windows are children of the root (there is no window manager): their mapping
  // is reported to the root's substructure listeners. Answers to a window manager's ping go
  // to the root's structure listeners.
  XSelectInput(Dpy(connection_), DefaultRootWindow(Dpy(connection_)),
               SubstructureNotifyMask | StructureNotifyMask);
  // XSync waits until the server has applied the event selection. A window mapped after the
  // constructor returns therefore has its MapNotify reported.
  XSync(Dpy(connection_), False);
}

// Xvfb is terminated only while it still runs, and the destructor waits up to 5 s for it to exit.
XServer::~XServer() {
  if (connection_)
    XCloseDisplay(Dpy(connection_));
  if (xvfb_.state() != QProcess::NotRunning) {
    xvfb_.terminate();
    xvfb_.waitForFinished(5000);
  }
}

// The current tree is searched first, which finds a window mapped before this call even when its
// MapNotify has already been read or was never seen. After that, only a MapNotify for a window
// that already carries the title counts. Such events come from the root's substructure selection,
// so only top-level windows are reported.
std::optional<unsigned long> XServer::WaitForWindow(const QString& title, int timeoutMs) {
  QDeadlineTimer deadline(timeoutMs);
  ::Display* dpy = Dpy(connection_);
  // IsViewable needs the window and all of its ancestors to be mapped.
  auto viewable = [dpy](Window w) {
    XWindowAttributes attributes;
    return XGetWindowAttributes(dpy, w, &attributes) && attributes.map_state == IsViewable;
  };
  if (auto w = FindWindow(dpy, DefaultRootWindow(dpy), title); w && viewable(*w))
    return *w;
  for (;;) {
    // Events that Xlib has already queued are handled before polling, because poll only sees bytes
    // still unread on the socket.
    while (XPending(dpy) > 0) {
      XEvent event;
      XNextEvent(dpy, &event);
      if (event.type == MapNotify && WindowTitle(dpy, event.xmap.window) == title)
        return event.xmap.window;
    }
    if (deadline.hasExpired())
      return std::nullopt;
    // Sleeps until the server sends something or the deadline passes. The loop then drains the
    // queue and checks the deadline again.
    pollfd p{ConnectionNumber(dpy), POLLIN, 0};
    ::poll(&p, 1, static_cast<int>(deadline.remainingTime()));
  }
}

// Builds the WM_PROTOCOLS client message carrying WM_DELETE_WINDOW. With no event mask, XSendEvent
// delivers it to the client that created the window.
void XServer::RequestClose(unsigned long window) {
  ::Display* dpy = Dpy(connection_);
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(dpy, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(dpy, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(dpy, window, False, NoEventMask, &event);
  // Nothing else in this method sends the buffered request, so XFlush is what puts it on the wire.
  XFlush(dpy);
}

bool XServer::Answers(unsigned long window, int timeoutMs) {
  ::Display* dpy = Dpy(connection_);
  const Atom protocols = XInternAtom(dpy, "WM_PROTOCOLS", False);
  const Atom ping = XInternAtom(dpy, "_NET_WM_PING", False);
  // A fresh token on each call means that a late answer to an earlier, timed-out ping does not
  // count as an answer to this one.
  const long token = ++pings_;  // in the time field, which the answer carries back
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = protocols;
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(ping);
  event.xclient.data.l[1] = token;
  // Following _NET_WM_PING, the third item names the window being pinged.
  event.xclient.data.l[2] = static_cast<long>(window);
  XSendEvent(dpy, window, False, NoEventMask, &event);
  XFlush(dpy);
  // The answer goes to the root window, whose structure this connection listens to.
  QDeadlineTimer deadline(timeoutMs);
  for (;;) {
    while (XPending(dpy) > 0) {
      XEvent answer;
      XNextEvent(dpy, &answer);
      // Every other event read while waiting, MapNotify included, is dropped.
      if (answer.type == ClientMessage && answer.xclient.message_type == protocols &&
          answer.xclient.data.l[0] == static_cast<long>(ping) && answer.xclient.data.l[1] == token)
        return true;
    }
    if (deadline.hasExpired())
      return false;
    pollfd p{ConnectionNumber(dpy), POLLIN, 0};
    ::poll(&p, 1, static_cast<int>(deadline.remainingTime()));
  }
}

// Focus is set first so that the program treats the window as the one receiving keys. A keysym
// name the server does not know gives keycode 0.
void XServer::PressKey(unsigned long window, const char* keysym) {
  ::Display* dpy = Dpy(connection_);
  XSetInputFocus(dpy, window, RevertToParent, CurrentTime);
  XEvent event{};
  event.xkey.window = window;
  event.xkey.root = DefaultRootWindow(dpy);
  event.xkey.time = CurrentTime;
  event.xkey.same_screen = True;
  event.xkey.keycode = XKeysymToKeycode(dpy, XStringToKeysym(keysym));
  for (const int type : {KeyPress, KeyRelease}) {
    event.type = type;
    // Each event is sent with the mask for its own type and propagate set to True. It reaches
    // clients that select that kind of key event on the window or, through propagation, on its
    // ancestors.
    XSendEvent(dpy, window, True, type == KeyPress ? KeyPressMask : KeyReleaseMask, &event);
  }
  XFlush(dpy);
}

// Returns an empty vector when the property is missing or its items are not 32-bit.
std::vector<quint32> XServer::Property32(unsigned long window, const char* name) {
  ::Display* dpy = Dpy(connection_);
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  std::vector<quint32> items;
  // Length in 32-bit units: far more than any property a test reads.
  if (XGetWindowProperty(dpy, window, XInternAtom(dpy, name, False), 0, 1L << 24, False,
                         AnyPropertyType, &type, &format, &count, &after, &data) == Success &&
      data && format == 32) {
    // Xlib hands 32-bit items over as longs.
    const auto* values = reinterpret_cast<const unsigned long*>(data);
    // Each long is narrowed to quint32, which keeps the 32 bits the property holds.
    items.assign(values, values + count);
  }
  if (data)
    XFree(data);
  return items;
}

// XGetClassHint allocates both strings; they are copied into QStrings and then freed.
QStringList XServer::WindowClass(unsigned long window) {
  XClassHint hint{};
  if (!XGetClassHint(Dpy(connection_), window, &hint))
    return {};
  QStringList names{QString::fromLocal8Bit(hint.res_name), QString::fromLocal8Bit(hint.res_class)};
  XFree(hint.res_name);
  XFree(hint.res_class);
  return names;
}

}  // namespace testsupport
