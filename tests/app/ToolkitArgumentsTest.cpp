#include <gtest/gtest.h>
#include <QApplication>
#include <QWidget>
#include <QWindow>

#include "app/Application.h"
#include "support/core/Printers.h"

namespace {

// Its own process: a process has one application object, and this test makes it from a
// command line full of the toolkit's options.
TEST(ToolkitCommandLine, TheToolkitIsGivenTheProgramsNameAlone) {
  char name[] = "Tessivo";
  char reverse[] = "-reverse";
  char titleOption[] = "-qwindowtitle";
  char title[] = "Hello";
  char* argv[] = {name, reverse, titleOption, title, nullptr};
  app::ToolkitCommandLine commandLine(4, argv);
  QApplication application(commandLine.Argc(), commandLine.Argv());
  EXPECT_EQ(QApplication::arguments(), QStringList{"Tessivo"});
  EXPECT_TRUE(QApplication::isLeftToRight()) << "-reverse mirrored the layout";
  QWidget window;
  window.setWindowTitle("Pexilo Commander V 0.1");
  window.show();
  EXPECT_EQ(window.windowHandle()->title(), "Pexilo Commander V 0.1");
}

TEST(ToolkitCommandLine, AnEmptyCommandLineStillNamesTheProgram) {
  char* argv[] = {nullptr};
  app::ToolkitCommandLine commandLine(0, argv);
  ASSERT_EQ(commandLine.Argc(), 1);
  ASSERT_NE(commandLine.Argv()[0], nullptr);
  EXPECT_STRNE(commandLine.Argv()[0], "");
  EXPECT_EQ(commandLine.Argv()[1], nullptr);
}

}  // namespace
