// Build step: writes the application icon's drawings as C++ arrays of pixels (IconImages.h).
// Decoding a PNG file at start would load every image format plug-in the toolkit has; arrays
// cost the start nothing. Usage: EmbedIcon OUTPUT.cpp ICON.png... (square drawings).
#include <QByteArray>
#include <QImage>
#include <QSaveFile>
#include <cstdio>

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s OUTPUT.cpp ICON.png...\n", argv[0]);
    return 2;
  }
  QByteArray source =
      "// Made by EmbedIcon from the icon theme's files; edit those, not this.\n"
      "#include \"app/IconImages.h\"\n\n"
      "namespace app {\n\nnamespace {\n";
  QByteArray table = "constexpr IconImage kImages[] = {\n";
  for (int i = 2; i < argc; ++i) {
    const QImage image =
        QImage(QString::fromLocal8Bit(argv[i])).convertToFormat(QImage::Format_ARGB32);
    if (image.isNull() || image.width() != image.height()) {
      std::fprintf(stderr, "%s: not a square drawing\n", argv[i]);
      return 1;
    }
    const QByteArray name = "kPixels" + QByteArray::number(image.width());
    source += "constexpr std::uint32_t " + name + "[] = {";
    for (int y = 0; y < image.height(); ++y) {
      const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
      source += "\n   ";
      for (int x = 0; x < image.width(); ++x)
        source += " 0x" + QByteArray::number(row[x], 16).rightJustified(8, '0') + ",";
    }
    source += "\n};\n";
    table += "    {" + QByteArray::number(image.width()) + ", " + name + "},\n";
  }
  source += table +
            "};\n\n}  // namespace\n\n"
            "std::span<const IconImage> IconImages() {\n  return kImages;\n}\n\n"
            "}  // namespace app\n";
  QSaveFile out(QString::fromLocal8Bit(argv[1]));
  if (!out.open(QIODevice::WriteOnly) || out.write(source) != source.size() || !out.commit()) {
    std::fprintf(stderr, "%s: %s\n", argv[1], qPrintable(out.errorString()));
    return 1;
  }
  return 0;
}
