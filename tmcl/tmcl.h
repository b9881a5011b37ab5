#pragma once
// The TMCL exchange with the syringe pump's stepper module: one 9-byte
// command frame out, whatever reply text is waiting read at once into the
// reply record. Both syringe programs go through these functions.

#include "serial/commport.h"

#include <QString>
#include <array>
#include <cstdint>

namespace tmcl {

// The module's address on the line; the programs talk to no other.
inline constexpr std::uint8_t ModuleAddress = 1;

// Command numbers of the protocol that the programs send or show.
enum Command : int {
  RotateRight = 1,
  RotateLeft = 2,
  MotorStop = 3,
  MoveToPosition = 4,
  SetAxisParameter = 5,
  GetAxisParameter = 6,
};

// Types of "move to position".
inline constexpr int Absolute = 0;
inline constexpr int Relative = 1;
// Axis parameters.
inline constexpr int ActualPosition = 1;
inline constexpr int MaxPositioningSpeed = 4;
inline constexpr int MaxAcceleration = 5;

using Frame = std::array<std::uint8_t, 9>;

// The reply record: indexes 1 to 8 hold the first eight characters of the
// last accepted reply text; index 0 is never used.
using Antwort = std::array<std::uint8_t, 9>;

// Address, command, type, motor, the value most significant byte first
// (two's complement), and the sum of those eight bytes modulo 256.
Frame buildFrame(int cmd, int cmdType, int motor, std::int32_t value);

// One character per byte, as the port sends it.
QString frameText(const Frame &frame);

// Takes a reply text as it came off the line. Fewer than two characters
// leave the record as it was (false); otherwise characters 1 to 8 fill
// Antwort(1) to Antwort(8), missing ones as 0, and the rest is dropped.
// The text is not searched for a frame start nor checked in any way.
bool readReply(const QString &text, Antwort &antwort);

// Antwort(5) to Antwort(8) as a 32-bit signed value, most significant first.
std::int32_t decodedValue(const Antwort &antwort);

// The protocol's name of a command number 1 to 6; empty for any other.
QString commandName(int cmd);

// Sets the module's link up (port 1, "9600,n,8,1", receive threshold 1,
// no handshaking) and opens it by inverting its closed state, as both
// syringe programs do at load. A missing port simply stays closed.
void openModuleLink(serial::CommPort &port);

// Sends one command (nine writes of one byte each; nothing while the port
// is closed), then reads whatever reply text is already waiting, without
// any wait, and returns the decoded value of the record afterwards, which
// may be that of an earlier reply.
std::int32_t Schritt(serial::CommPort &port, Antwort &antwort, int cmd,
                     int cmdType, int motor, std::int32_t value);

// Takes all waiting text from the port into the record (readReply).
bool replyRead(serial::CommPort &port, Antwort &antwort);

// Hands the frames written so far to the operating system without waiting
// (a real device port buffers them until the event loop runs otherwise).
void handToLine(serial::CommPort &port);

// Hands what the port still holds for sending to the line, waiting at most
// timeoutMs. A program that ends right after its last command (the motor
// stop of "End") calls this so the frame is not lost with the port.
void drainOutput(serial::CommPort &port, int timeoutMs = 200);

} // namespace tmcl
