#include "settings/MemIniFile.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QStringDecoder>
#include <QStringEncoder>

#include "fileio/FileIo.h"

namespace settings {

namespace {

const QByteArray kBomUtf8("\xEF\xBB\xBF", 3);
const QByteArray kBomUtf16LE("\xFF\xFE", 2);
const QByteArray kBomUtf16BE("\xFE\xFF", 2);

// A byte that belongs to no valid UTF-8 sequence is held as the lone surrogate U+DC80 to
// U+DCFF, which valid UTF-8 never yields, and written back as that same byte: lines the
// program does not rewrite keep every byte.
constexpr char16_t kEscapeBase = 0xDC00;

// Length of the valid UTF-8 sequence at the start of bytes, 0 when there is none.
qsizetype ValidSequenceLength(QByteArrayView bytes) {
  const auto at = [&bytes](qsizetype i) { return static_cast<unsigned char>(bytes[i]); };
  const auto inRange = [&](qsizetype i, unsigned char low, unsigned char high) {
    return i < bytes.size() && at(i) >= low && at(i) <= high;
  };
  const unsigned char lead = at(0);
  if (lead < 0x80)
    return 1;
  if (lead >= 0xC2 && lead <= 0xDF)
    return inRange(1, 0x80, 0xBF) ? 2 : 0;
  if (lead >= 0xE0 && lead <= 0xEF) {
    // No overlong forms (E0) and no surrogates (ED).
    const unsigned char low = lead == 0xE0 ? 0xA0 : 0x80;
    const unsigned char high = lead == 0xED ? 0x9F : 0xBF;
    return inRange(1, low, high) && inRange(2, 0x80, 0xBF) ? 3 : 0;
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    // No overlong forms (F0) and nothing past U+10FFFF (F4).
    const unsigned char low = lead == 0xF0 ? 0x90 : 0x80;
    const unsigned char high = lead == 0xF4 ? 0x8F : 0xBF;
    return inRange(1, low, high) && inRange(2, 0x80, 0xBF) && inRange(3, 0x80, 0xBF) ? 4 : 0;
  }
  return 0;
}

// Decodes UTF-8, escaping the bytes of invalid sequences; valid tells whether there were none.
QString DecodeUtf8(QByteArrayView bytes, bool& valid) {
  valid = true;
  QString text;
  text.reserve(bytes.size());
  qsizetype pos = 0;
  while (pos < bytes.size()) {
    const qsizetype length = ValidSequenceLength(bytes.sliced(pos));
    if (length == 0) {
      valid = false;
      text += QChar(static_cast<char16_t>(kEscapeBase + static_cast<unsigned char>(bytes[pos])));
      ++pos;
      continue;
    }
    // The code point is put together here: a decoder would drop a U+FEFF that happens to open
    // the piece it is given, and the byte-order mark inside a line is content like any other.
    const auto byte = [&](qsizetype i) {
      return char32_t(static_cast<unsigned char>(bytes[pos + i]));
    };
    char32_t code = length == 1 ? byte(0) : byte(0) & (0x7F >> length);
    for (qsizetype i = 1; i < length; ++i)
      code = (code << 6) | (byte(i) & 0x3F);
    const QChar units[2] = {QChar::highSurrogate(code), QChar::lowSurrogate(code)};
    if (QChar::requiresSurrogates(code))
      text.append(units, 2);
    else
      text += QChar(static_cast<char16_t>(code));
    pos += length;
  }
  return text;
}

// Encodes UTF-8 and writes escaped bytes back as they were; any other lone surrogate is '?'.
QByteArray EncodeUtf8(QStringView text) {
  QByteArray bytes;
  bytes.reserve(text.size());
  qsizetype pos = 0;
  while (pos < text.size()) {
    const QChar c = text[pos];
    if (c.isHighSurrogate() && pos + 1 < text.size() && text[pos + 1].isLowSurrogate()) {
      bytes += text.mid(pos, 2).toUtf8();
      pos += 2;
      continue;
    }
    if (c.unicode() >= kEscapeBase + 0x80 && c.unicode() <= kEscapeBase + 0xFF)
      bytes += static_cast<char>(c.unicode() - kEscapeBase);
    else if (c.isSurrogate())
      bytes += '?';
    else
      bytes += QStringView(&c, 1).toUtf8();
    ++pos;
  }
  return bytes;
}

std::string OpenErrorText(const QString& path, int error) {
  return QCoreApplication::translate("Messages", "Datei %1 kann nicht geöffnet werden. %2")
      .arg(path, qt_error_string(error))
      .toStdString();
}

// Blanks and ASCII control characters around names and values do not count. Codes 0x80 to
// 0x9F stay: in an 8-bit file they are ordinary characters of the code page.
bool IsBlankOrControl(QChar c) {
  return c.unicode() <= 0x20 || c.unicode() == 0x7F;
}

QStringView Trimmed(QStringView text) {
  qsizetype begin = 0;
  qsizetype end = text.size();
  while (begin < end && IsBlankOrControl(text[begin]))
    ++begin;
  while (end > begin && IsBlankOrControl(text[end - 1]))
    --end;
  return text.mid(begin, end - begin);
}

bool SameName(QStringView a, QStringView b) {
  return a.compare(b, Qt::CaseInsensitive) == 0;
}

// Far more than a settings file needs, and small enough to hold in memory.
constexpr qsizetype kMaxFileBytes = 1024 * 1024;

// Reads the whole file; false when it does not exist. Only a regular file of up to
// kMaxFileBytes is read: a FIFO would block and /dev/zero would never end.
bool ReadWholeFile(const QString& path, QByteArray& bytes) {
  fileio::Opened opened = fileio::OpenRegular(path);
  if (!opened.file.IsOpen()) {
    const fileio::ErrorKind kind = fileio::KindOf(opened.error);
    if (kind == fileio::ErrorKind::NotFound || kind == fileio::ErrorKind::NotAFolder)
      return false;
    throw EFOpenError(OpenErrorText(path, opened.error));
  }
  fileio::ReadResult read = opened.file.ReadAtMost(kMaxFileBytes);
  if (read.error != 0)
    throw EFOpenError(OpenErrorText(path, read.error));
  if (read.more)
    throw EFOpenError(OpenErrorText(path, fileio::CodeOf(fileio::ErrorKind::TooBig)));
  bytes = std::move(read.bytes);
  return true;
}

}  // namespace

TMemIniFile::TMemIniFile(const QString& fileName)
    : fileName_(QFileInfo(fileName).absoluteFilePath()) {
  QByteArray bytes;
  if (!ReadWholeFile(fileName_, bytes))
    return;

  // Any BOM after the one that chose the encoding is content.
  const auto decode = [&bytes](QStringConverter::Encoding encoding, qsizetype skip) {
    QStringDecoder decoder(encoding, QStringConverter::Flag::ConvertInitialBom);
    return QString(decoder.decode(QByteArrayView(bytes.constData() + skip, bytes.size() - skip)));
  };
  bool valid = true;
  if (bytes.startsWith(kBomUtf8)) {
    encoding_ = Encoding::Utf8Bom;
    Parse(DecodeUtf8(QByteArrayView(bytes).sliced(kBomUtf8.size()), valid));
  } else if (bytes.startsWith(kBomUtf16LE)) {
    encoding_ = Encoding::Utf16LE;
    Parse(decode(QStringConverter::Utf16LE, kBomUtf16LE.size()));
  } else if (bytes.startsWith(kBomUtf16BE)) {
    encoding_ = Encoding::Utf16BE;
    Parse(decode(QStringConverter::Utf16BE, kBomUtf16BE.size()));
  } else if (QString text = DecodeUtf8(bytes, valid); valid) {
    encoding_ = Encoding::Utf8;
    Parse(text);
  } else {
    encoding_ = Encoding::Latin1;
    Parse(QString::fromLatin1(bytes));
  }
}

void TMemIniFile::Parse(const QString& text) {
  const QStringView all(text);
  const qsizetype size = all.size();
  qsizetype pos = 0;
  while (pos < size) {
    qsizetype end = pos;
    while (end < size && all[end] != QLatin1Char('\r') && all[end] != QLatin1Char('\n'))
      ++end;
    const QStringView line = Trimmed(all.mid(pos, end - pos));
    pos = end;
    if (pos < size && all[pos] == QLatin1Char('\r')) {
      ++pos;
      if (pos < size && all[pos] == QLatin1Char('\n'))
        ++pos;
    } else if (pos < size) {
      ++pos;
    }

    if (line.isEmpty() || line.front() == QLatin1Char(';'))
      continue;
    if (line.front() == QLatin1Char('[') && line.back() == QLatin1Char(']')) {
      sections_.push_back(Section{Trimmed(line.mid(1, line.size() - 2)).toString(), {}});
      continue;
    }
    if (sections_.empty())
      continue;
    Line entry;
    const qsizetype equals = line.indexOf(QLatin1Char('='));
    if (equals >= 0) {
      entry.isKey = true;
      entry.name = Trimmed(line.left(equals)).toString();
      entry.value = Trimmed(line.mid(equals + 1)).toString();
    } else {
      entry.name = line.toString();
    }
    sections_.back().lines.push_back(std::move(entry));
  }
}

const TMemIniFile::Section* TMemIniFile::FindSection(const QString& name) const {
  for (const Section& section : sections_) {
    if (SameName(section.name, name))
      return &section;
  }
  return nullptr;
}

QString TMemIniFile::ReadString(const QString& section, const QString& key,
                                const QString& def) const {
  if (const Section* found = FindSection(section)) {
    for (const Line& line : found->lines) {
      if (line.isKey && SameName(line.name, key))
        return line.value;
    }
  }
  return def;
}

void TMemIniFile::WriteString(const QString& section, const QString& key, const QString& value) {
  Section* target = const_cast<Section*>(FindSection(section));
  if (!target) {
    sections_.push_back(Section{section, {}});
    target = &sections_.back();
  }
  for (Line& line : target->lines) {
    if (line.isKey && SameName(line.name, key)) {
      line.name = key;
      line.value = value;
      return;
    }
  }
  target->lines.push_back(Line{true, key, value});
}

QByteArray TMemIniFile::Serialize() const {
  const QLatin1String kLineEnd("\r\n");
  QString text;
  for (const Section& section : sections_) {
    text += QLatin1Char('[') + section.name + QLatin1Char(']') + kLineEnd;
    for (const Line& line : section.lines) {
      text += line.name;
      if (line.isKey)
        text += QLatin1Char('=') + line.value;
      text += kLineEnd;
    }
    text += kLineEnd;
  }

  switch (encoding_) {
    case Encoding::Utf8Bom:
      return kBomUtf8 + EncodeUtf8(text);
    case Encoding::Utf8:
      return EncodeUtf8(text);
    case Encoding::Utf16LE:
      return kBomUtf16LE + QStringEncoder(QStringConverter::Utf16LE).encode(text);
    case Encoding::Utf16BE:
      return kBomUtf16BE + QStringEncoder(QStringConverter::Utf16BE).encode(text);
    case Encoding::Latin1:
      break;
  }
  return text.toLatin1();
}

std::string CreateErrorText(const QString& path, int error) {
  return QCoreApplication::translate("Messages", "Datei \"%1\" kann nicht erstellt werden. %2")
      .arg(path, qt_error_string(error))
      .toStdString();
}

void TMemIniFile::UpdateFile() const {
  const int error = fileio::ReplaceFile(fileName_, Serialize());
  if (error != 0)
    throw EFCreateError(CreateErrorText(fileName_, error));
}

}  // namespace settings
