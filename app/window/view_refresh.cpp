/*
 * Gathers render requests into one queued flush. request ORs in mode bits and posts the flush
 * once, and setHeld stops posting. flush renders the pending panes in pane order, copying from an
 * earlier pane of the same mode when a copy is given.
 */
#include "view_refresh.h"

#include <QMetaObject>

#include <algorithm>
#include <iterator>
#include <utility>

ViewRefresh::ViewRefresh(Panes panes_, QObject* parent) : QObject(parent), panes(std::move(panes_))
{
}

void ViewRefresh::request(unsigned modes)
{
  pending |= modes;
  if (pending) post();
}

void ViewRefresh::setHeld(bool on)
{
  held = on;
  if (!held && pending) post();
}

void ViewRefresh::post()
{
  if (posted || held) return;
  posted = true;
  QMetaObject::invokeMethod(this, &ViewRefresh::flush, Qt::QueuedConnection);
}

void ViewRefresh::flush()
{
  // Cleared first, so a request made during the render posts a new flush.
  posted = false;
  if (held || !pending) return;
  const unsigned modes = pending;
  pending = 0;
  const int count = panes.count();
  int renderedIn[32];  // the pane rendered in each mode during this pass, or -1
  std::fill(std::begin(renderedIn), std::end(renderedIn), -1);
  for (int pane = 0; pane < count; ++pane) {
    const int mode = panes.mode(pane);
    // The bound comes before modeBit, which would shift past 31 bits.
    if (mode < 0 || mode >= 32 || !(modes & modeBit(mode))) continue;
    if (panes.copy && renderedIn[mode] >= 0) {
      panes.copy(renderedIn[mode], pane);
    } else {
      panes.render(pane);
      renderedIn[mode] = pane;
    }
  }
}
