#include "app/Application.h"

#include <QApplication>

namespace app {

int RunApplication(int argc, char** argv) {
  QApplication application(argc, argv);
  return application.exec();
}

}  // namespace app
