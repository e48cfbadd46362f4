// The reference for the start-up benchmark: the program's window as plain Qt would make it, with
// the same kinds and number of widgets in the same places, the same font and the same table size,
// but none of the program's own code (no settings, no port, no icon). Started and measured the
// same way as the real one, it is the floor the real window's start is held against.
#include <QApplication>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTableWidget>

namespace {

struct Geometry {
  int left, top, width, height;
};

}  // namespace

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  QWidget window;
  const QScreen* screen = window.screen();
  const double scale = screen ? screen->logicalDotsPerInchX() / 96.0 : 1.0;
  auto scaled = [scale](int pixels) { return qRound(pixels * scale); };
  auto place = [&](QWidget* widget, Geometry g) {
    widget->setGeometry(scaled(g.left), scaled(g.top), scaled(g.width), scaled(g.height));
  };

  window.setWindowTitle(QStringLiteral("Bare Qt window"));
  window.setFont(QFont(QStringLiteral("Sans Serif"), 8));
  window.resize(scaled(412), scaled(428));

  auto group = [&](const char* caption, Geometry g) {
    auto* box = new QGroupBox(QString::fromLatin1(caption), &window);
    place(box, g);
    return box;
  };
  auto button = [&](QWidget* parent, const char* caption, Geometry g, bool enabled) {
    auto* b = new QPushButton(QString::fromLatin1(caption), parent);
    b->setEnabled(enabled);
    place(b, g);
  };
  auto label = [&](QWidget* parent, const char* caption, Geometry g) {
    auto* l = new QLabel(QString::fromLatin1(caption), parent);
    l->move(scaled(g.left), scaled(g.top));
    l->adjustSize();
  };

  QGroupBox* uart = group("UART", {24, 24, 121, 113});
  button(uart, "Open", {22, 64, 75, 25}, true);
  button(uart, "Settings", {22, 24, 75, 25}, true);

  QGroupBox* device = group("Pexilo", {24, 168, 121, 241});
  label(device, "", {55, 216, 3, 13});
  label(device, "Vers.:", {22, 216, 27, 13});
  label(device, "PC:", {22, 152, 17, 13});
  label(device, "", {45, 152, 3, 13});
  button(device, "Connect", {22, 24, 75, 25}, false);
  button(device, "Disconnect", {22, 185, 75, 25}, false);
  button(device, "Read", {22, 64, 75, 25}, false);
  button(device, "Write", {22, 104, 75, 25}, false);

  QGroupBox* program = group("Program", {168, 24, 217, 385});
  button(program, "Save", {22, 24, 75, 25}, true);
  button(program, "Load", {120, 24, 75, 25}, true);
  // The step table: three columns, a header row and a hundred steps, one cell size.
  auto* table = new QTableWidget(100, 3, program);
  table->setHorizontalHeaderLabels(
      {QStringLiteral("PC"), QStringLiteral("Code"), QStringLiteral("Adr")});
  table->verticalHeader()->hide();
  table->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  table->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  table->horizontalHeader()->setDefaultSectionSize(scaled(64));
  table->horizontalHeader()->setFixedHeight(scaled(24));
  table->verticalHeader()->setDefaultSectionSize(scaled(24));
  place(table, {3, 125, 217, 257});
  button(program, "Clear", {22, 66, 75, 25}, true);

  window.show();
  return application.exec();
}
