// Painting a list view page by page, as a user scrolling it sees it.
#pragma once
#include <QCoreApplication>
#include <QListView>
#include <QScrollBar>
#include <QWidget>

inline void paintNow(QWidget* w) {
  w->repaint();
  QCoreApplication::processEvents();
}

// From the top to the end, `step` pixels a page.
inline void scrollThrough(QListView* view, int step) {
  QScrollBar* bar = view->verticalScrollBar();
  for (int v = 0; v <= bar->maximum(); v += step) {
    bar->setValue(v);
    paintNow(view->viewport());
  }
}
