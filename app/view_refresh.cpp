/*
 * Coalesces redraws. request ORs mode bits into pending and posts at most one queued flush, and
 * nothing is posted while held; releasing the hold posts any pending bits. flush clears pending
 * before rendering, so a request made during a render posts a new flush, and it renders only the
 * panes whose mode (0 to 31) has its bit set.
 */
#include "view_refresh.h"

#include <QMetaObject>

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
  posted = false;
  if (held || !pending) return;
  const unsigned modes = pending;
  pending = 0;
  const int count = panes.count();
  for (int pane = 0; pane < count; ++pane) {
    const int mode = panes.mode(pane);
    if (mode >= 0 && mode < 32 && (modes & modeBit(mode))) panes.render(pane);
  }
}
