#pragma once

#include <QByteArray>
#include <QString>
#include <cstddef>
#include <cstdint>

// What the fuzz targets share. Each target is a plain function, so the normal test suite can
// replay the committed corpus through it without libFuzzer; the fuzzing build wraps one of them
// in LLVMFuzzerTestOneInput (FuzzEntry.cpp).
namespace fuzztargets {

int IniFile(const std::uint8_t* data, std::size_t size);
int TerminalIni(const std::uint8_t* data, std::size_t size);
int ProgramFile(const std::uint8_t* data, std::size_t size);
int SettingTexts(const std::uint8_t* data, std::size_t size);
int ProgramText(const std::uint8_t* data, std::size_t size);
int IntelHex(const std::uint8_t* data, std::size_t size);
int Rfc2217Decoder(const std::uint8_t* data, std::size_t size);
int ReplayLog(const std::uint8_t* data, std::size_t size);

// A file of the given name in a folder of this process that lives until the process ends;
// on tmpfs where there is one, since every input passes through it.
QString ScratchPath(const QString& name);
void WriteScratch(const QString& path, const QByteArray& bytes);
QByteArray ReadScratch(const QString& path);

// Ends the process with the message when a property does not hold: a finding.
void Require(bool holds, const char* what);

}  // namespace fuzztargets
