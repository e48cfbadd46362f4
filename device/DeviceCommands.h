#pragma once

#include <QString>
#include <functional>

#include "device/WaitWithMessages.h"

namespace program {
class ProgramImage;
}
namespace serial {
class TComPort;
}

namespace device {

class Receiver;

// The timed wait a command makes, given its milliseconds. The window's is WaitWithMessages;
// tests put in one that plays the device instead of letting the time pass.
using Wait = std::function<void(int milliseconds)>;

// What a reply said, judged by its byte count.
enum class Verdict {
  Connected,     // Connect got a reply: the device counts itself connected
  NoReply,       // Connect got nothing back
  ImageRead,     // Read got an image (perhaps an odd byte, no whole step)
  NoData,        // Read got nothing back
  ImageTooLong,  // Read got more than an image can be
};

struct Result {
  Verdict verdict;
  // Connected: the version text, the reply's first kVersionTextLimit characters at most.
  // ImageRead: the image, one character per byte.
  QString text;
};

// The error box text of a verdict that is a failure (NoReply, NoData, ImageTooLong); empty for
// the others.
QString FailureText(Verdict verdict);

// Judge what the receiver holds as the reply to Connect or Read, by every byte received
// (RxTotal): RxCount wraps and would let a flood pass as short. The commands judge so when their
// wait is over; a window that shows a box for a missing reply judges again when the box has
// closed, since the reply may have come meanwhile.
Result JudgeConnectReply(const Receiver& receiver);
Result JudgeReadReply(const Receiver& receiver);

// The four commands. Each sends its command byte, waits where the protocol says (the caller's
// event loop stays live meanwhile, so handlers may run nested), and Connect and Read reset the
// receiver first and judge the reply. They change nothing but the receiver: what a verdict
// means for the window or an exit code is the caller's. Errors of the port (serial::EComPort)
// leave the command at that point. receiver.OnSent hears of every text once it has left.
Result Connect(serial::TComPort& port, Receiver& receiver, const Wait& wait = WaitWithMessages);
void Disconnect(serial::TComPort& port, Receiver& receiver);
Result Read(serial::TComPort& port, Receiver& receiver, const Wait& wait = WaitWithMessages);
// Sends the program's image as it is when the pause after the command byte has ended: a Load
// or Read that ran inside the pause has changed it.
void Write(serial::TComPort& port, Receiver& receiver, const program::ProgramImage& program,
           const Wait& wait = WaitWithMessages);

}  // namespace device
