#pragma once

#include <gtest/gtest.h>
#include <QByteArray>
#include <QString>
#include <optional>
#include <ostream>
#include <utility>

// Readable failure output for Qt's texts and byte arrays. They live in the global namespace,
// beside the types, where GoogleTest looks for them.
inline void PrintTo(const QString& text, std::ostream* os) {
  *os << '"' << text.toStdString() << "\" (" << text.size() << " characters)";
}
inline void PrintTo(const QByteArray& bytes, std::ostream* os) {
  *os << bytes.toHex(' ').toStdString() << " (" << bytes.size() << " bytes)";
}

namespace testsupport {

// The error of type E that operation raises; fails the test (and gives nullopt) when it raises
// none.
template <typename E, typename Operation>
std::optional<E> Caught(Operation&& operation) {
  try {
    std::forward<Operation>(operation)();
  } catch (const E& error) {
    return error;
  }
  ADD_FAILURE() << "no error was raised";
  return std::nullopt;
}

}  // namespace testsupport
