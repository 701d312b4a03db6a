/*
 * Keeps map snapshots in a ring of eight slots: add advances current, carrying the tag, and pushes
 * head on when it wraps onto it, while undo and redo move current between the slot after head and
 * last. The slot at head is never reachable, so one recorded snapshot still gives status 0.
 */
#include "zo_trimap_hist.h"

#include <QImage>

#include <cstring>

ZoTrimapHist::ZoTrimapHist(int width, int height)
    : width(width),
      height(height),
      stride((width + 3) / 4 * 4),
      minIndex(0),
      maxIndex(7),
      head(0),
      current(0),
      last(0)
{
  const size_t bytes = static_cast<size_t>(height) * static_cast<size_t>(stride);
  // Left uninitialised: a slot is read only after a snapshot was copied into it, and the memory of
  // a large map's unused slots is then never touched (192 MB for a 24 MP map).
  for (int i = minIndex; i <= maxIndex; ++i) {
    slotBuffers[i] = std::unique_ptr<unsigned char[]>(new unsigned char[bytes]);
  }
  clearAll();
}

void ZoTrimapHist::clearAll()
{
  head = 0;
  current = 0;
  last = 0;
}

void ZoTrimapHist::add(QImage* map)
{
  const int carried = slotTags[current];
  current = next(current);
  slotTags[current] = carried;
  // After seven adds current is 7 and head 0; the eighth add wraps current to 0, so head moves to
  // 1 and the oldest snapshot drops.
  if (current == head) {
    head = next(head);
  }
  // Resetting last makes any snapshots past the new one unreachable by redo.
  last = current;
  copyIn(map);
}

int ZoTrimapHist::status() const
{
  if (head == current) {
    return 0;
  }
  int s = 0;
  // With head 0 and current 1 there is only the first snapshot, so undo stays off.
  if (next(head) != current) {
    s |= kUndoAvailable;
  }
  if (current != last) {
    s |= kRedoAvailable;
  }
  return s;
}

bool ZoTrimapHist::undo(QImage* map)
{
  if (!(status() & kUndoAvailable)) {
    return false;
  }
  current = prev(current);
  copyOut(map);
  return true;
}

bool ZoTrimapHist::redo(QImage* map)
{
  if (!(status() & kRedoAvailable)) {
    return false;
  }
  current = next(current);
  copyOut(map);
  return true;
}

bool ZoTrimapHist::fits(const QImage* map) const
{
  return map != nullptr && !map->isNull() && map->depth() == 8 && map->width() >= width &&
         map->height() >= height;
}

void ZoTrimapHist::copyIn(QImage* map)
{
  if (current < minIndex || current > maxIndex || !fits(map)) {
    return;
  }
  unsigned char* slot = slotBuffers[current].get();
  for (int y = 0; y < height; ++y) {
    std::memcpy(slot + static_cast<size_t>(y) * stride, map->constScanLine(y), width);
  }
}

void ZoTrimapHist::copyOut(QImage* map)
{
  if (current < minIndex || current > maxIndex || !fits(map)) {
    return;
  }
  const unsigned char* slot = slotBuffers[current].get();
  for (int y = 0; y < height; ++y) {
    std::memcpy(map->scanLine(y), slot + static_cast<size_t>(y) * stride, width);
  }
}
