// The reference for the start-up benchmark: the smallest Qt Widgets program that shows a
// window, started and measured the same way as the real one.
#include <QApplication>
#include <QWidget>

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  QWidget window;
  window.setWindowTitle(QStringLiteral("Bare Qt window"));
  window.resize(412, 428);
  window.show();
  return application.exec();
}
