// ZoTrimapHist: the document's undo ring of keep/cut/compute map snapshots. Eight buffers of
// the map's size are allocated once; every recorded change copies the whole map into the next
// one, and undo and redo copy a snapshot back. One ring position never counts as a snapshot,
// so the ring holds at most seven reachable snapshots: six undo steps.
#ifndef ZO_TRIMAP_HIST_H
#define ZO_TRIMAP_HIST_H

#include <array>
#include <memory>

class QImage;

class ZoTrimapHist {
 public:
  // Bits of status().
  enum { kUndoAvailable = 1, kRedoAvailable = 2 };

  // Allocates the eight snapshot buffers (height x stride bytes each, stride = width rounded
  // up to a multiple of 4) and starts empty. Throws std::bad_alloc when memory runs out.
  ZoTrimapHist(int width, int height);
  ~ZoTrimapHist() = default;
  ZoTrimapHist(const ZoTrimapHist&) = delete;
  ZoTrimapHist& operator=(const ZoTrimapHist&) = delete;

  // Records the map as the newest snapshot. Snapshots newer than the current one become
  // unreachable; when the ring is full the oldest snapshot is overwritten.
  void add(QImage* map);
  // Steps back one snapshot and copies it into the map. False, with the map untouched,
  // when there is nothing to undo.
  bool undo(QImage* map);
  // Steps forward one snapshot and copies it into the map. False, with the map untouched,
  // when there is nothing to redo.
  bool redo(QImage* map);
  // kUndoAvailable and kRedoAvailable, or 0 when the ring holds at most one snapshot.
  int status() const;
  // Forgets every snapshot; the buffers keep their bytes.
  void clearAll();

  // A value the owner keeps with each snapshot (the window's state that goes with the map). A
  // recorded snapshot starts with the value of the snapshot that was current; undo and redo make
  // another snapshot's value current.
  int tag() const { return slotTags[current]; }
  void setTag(int value) { slotTags[current] = value; }

  // Copy the first `width` bytes of each of the first `height` rows of the map into, or out
  // of, the current slot. The map is an 8-bit image of at least width x height pixels; its
  // bytes per line may differ from stride. A null or smaller map is left alone.
  void copyIn(QImage* map);
  void copyOut(QImage* map);

  // The ring, read by tests and the document.
  int width;   // bytes copied per row
  int height;  // rows
  // Snapshot buffers; 0 to 7 are allocated, the others stay null. (Named so as not to meet
  // Qt's `slots` keyword.)
  std::array<std::unique_ptr<unsigned char[]>, 32> slotBuffers;
  std::array<int, 32> slotTags{};  // the owner's value of each slot
  int stride;    // bytes per snapshot row
  int minIndex;  // lowest ring index, 0
  int maxIndex;  // highest ring index, 7
  int head;      // position just before the oldest reachable snapshot
  int current;   // slot holding the current map
  int last;      // newest snapshot that redo can reach

 private:
  int next(int i) const { return i + 1 > maxIndex ? minIndex : i + 1; }
  int prev(int i) const { return i - 1 < minIndex ? maxIndex : i - 1; }
  bool fits(const QImage* map) const;
};

#endif  // ZO_TRIMAP_HIST_H
