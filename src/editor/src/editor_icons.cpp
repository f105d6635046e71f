#include "editor_icons.h"

#include <QPainter>
#include <QPainterPath>

namespace zarvo::editor {
namespace {

// Classic 16-colour palette entries the pictures use.
const QColor kNavy(0, 0, 128);
const QColor kTeal(0, 128, 128);
const QColor kCyan(0, 255, 255);
const QColor kYellow(255, 255, 0);
const QColor kOlive(128, 128, 0);
const QColor kBlack(0, 0, 0);

// Draws in a 32-unit square whatever the pixmap's size.
QPixmap Canvas(int size, void (*draw)(QPainter&)) {
  QPixmap pixmap(size, size);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing, size > 16);
  painter.scale(size / 32.0, size / 32.0);
  draw(painter);
  return pixmap;
}

// A drum of three stacked discs: the usual sign for a database.
void DrawDrum(QPainter& painter, QRectF box) {
  const qreal cap = box.height() / 4;
  QPainterPath body;
  body.moveTo(box.left(), box.top() + cap / 2);
  body.lineTo(box.left(), box.bottom() - cap / 2);
  body.arcTo(QRectF(box.left(), box.bottom() - cap, box.width(), cap), 180, 180);
  body.lineTo(box.right(), box.top() + cap / 2);
  body.closeSubpath();
  painter.setPen(QPen(kNavy, 1));
  painter.setBrush(kTeal);
  painter.drawPath(body);
  painter.setBrush(Qt::NoBrush);
  for (qreal band : {box.height() / 3, 2 * box.height() / 3}) {
    painter.drawArc(QRectF(box.left(), box.top() + band - cap / 2, box.width(), cap), 180 * 16, 180 * 16);
  }
  painter.setBrush(kCyan);
  painter.drawEllipse(QRectF(box.left(), box.top(), box.width(), cap));
}

void DrawDrumAlone(QPainter& painter) { DrawDrum(painter, QRectF(5, 2, 22, 28)); }

void DrawDrumWithPlug(QPainter& painter) {
  DrawDrum(painter, QRectF(2, 2, 20, 26));
  // The plug: a yellow body with two prongs and its cord.
  painter.setPen(QPen(kBlack, 1));
  painter.setBrush(kYellow);
  painter.drawRoundedRect(QRectF(19, 17, 10, 8), 2, 2);
  painter.setBrush(kOlive);
  painter.drawRect(QRectF(21, 13, 2, 4));
  painter.drawRect(QRectF(25, 13, 2, 4));
  painter.setPen(QPen(kBlack, 1.5));
  painter.drawLine(QPointF(24, 25), QPointF(24, 30));
}

}  // namespace

QPixmap SheetPicture(int size) { return Canvas(size, DrawDrumWithPlug); }

QIcon WindowIcon() {
  QIcon icon;
  for (int size : {16, 32}) icon.addPixmap(Canvas(size, DrawDrumAlone));
  return icon;
}

}  // namespace zarvo::editor
