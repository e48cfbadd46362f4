// The Telnet decoder of network ports, fed what a server sends in pieces of any size: any bytes
// decode without a crash and the same however they are cut, with a subnegotiation that never
// grows past its limit; and data escaped for the line decodes to itself.
//
// The input: its first byte's low four bits count the bytes after it that give the pieces'
// sizes (0 to 255, used in turn); the rest is what is fed.
#include <QByteArray>
#include <QList>
#include <algorithm>
#include <vector>

#include "FuzzSupport.h"
#include "serial/Rfc2217.h"

namespace fuzztargets {

namespace {

namespace rfc2217 = serial::rfc2217;

// The decoder keeps 64 bytes of a subnegotiation, its option and command included.
constexpr qsizetype kLongestValue = 62;

struct Decoded {
  QByteArray data;
  QList<QByteArray> events;  // "N" verb option, or "C" command value, in order

  bool operator==(const Decoded&) const = default;
};

struct Piece {
  std::size_t at = 0;
  std::size_t length = 0;
};

// The pieces of total bytes: the sizes in turn, the last piece cut to fit; one without sizes.
std::vector<Piece> Pieces(std::size_t total, const std::vector<std::size_t>& sizes) {
  std::vector<Piece> pieces;
  for (std::size_t at = 0; at < total; at += pieces.back().length)
    pieces.push_back(
        {at, sizes.empty() ? total : std::min(sizes[pieces.size() % sizes.size()], total - at)});
  return pieces;
}

// Feeds bytes to a new decoder in pieces of the sizes given.
Decoded Decode(const QByteArray& bytes, const std::vector<std::size_t>& sizes) {
  Decoded out;
  rfc2217::Decoder decoder;
  decoder.OnNegotiation = [&out](unsigned char verb, unsigned char option) {
    out.events << QByteArray("N") + char(verb) + char(option);
  };
  decoder.OnComPort = [&out](unsigned char command, const QByteArray& value) {
    Require(value.size() <= kLongestValue, "a subnegotiation grew past its limit");
    out.events << QByteArray("C") + char(command) + value;
  };
  for (const Piece& piece : Pieces(std::size_t(bytes.size()), sizes)) {
    const qsizetype before = out.data.size();
    decoder.Feed(bytes.constData() + piece.at, piece.length, out.data);
    Require(out.data.size() - before <= qsizetype(piece.length), "more data came out than went in");
  }
  return out;
}

}  // namespace

int Rfc2217Decoder(const std::uint8_t* data, std::size_t size) {
  if (size == 0)
    return 0;
  const std::size_t count = std::min<std::size_t>(data[0] & 0x0F, size - 1);
  std::vector<std::size_t> sizes(data + 1, data + 1 + count);
  // Pieces of no bytes alone would never end.
  if (std::all_of(sizes.begin(), sizes.end(), [](std::size_t s) { return s == 0; }))
    sizes.clear();
  const QByteArray bytes(reinterpret_cast<const char*>(data + 1 + count),
                         qsizetype(size - 1 - count));

  Require(Decode(bytes, sizes) == Decode(bytes, {}), "the pieces' sizes change what is decoded");

  QByteArray escaped;
  rfc2217::AppendEscaped(bytes.constData(), std::size_t(bytes.size()), escaped);
  QByteArray escapedInPieces;
  for (const Piece& piece : Pieces(std::size_t(bytes.size()), sizes))
    rfc2217::AppendEscaped(bytes.constData() + piece.at, piece.length, escapedInPieces);
  Require(escapedInPieces == escaped, "data escaped in pieces differs from data escaped whole");
  const Decoded back = Decode(escaped, sizes);
  Require(back.data == bytes, "escaped data does not decode to itself");
  Require(back.events.isEmpty(), "escaped data decodes to a Telnet command");
  return 0;
}

}  // namespace fuzztargets
