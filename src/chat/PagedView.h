#pragma once

#include <QString>

// The script of a chat page that holds only a window of its entries: near its top it asks for
// the entries before it, near its bottom for those after, and drops what lies far away, so a
// conversation of any length scrolls with a small page. What the user sees stays in place as
// entries come and go.
//
// A jump to any entry (a search hit, a date, the first or last message) fetches the page of
// entries around it and replaces the window, never the pages between: the page's function
// pagedGo(index, how, highlight) does it, how being 'top', 'center' or 'bottom'.
struct TPagedViewScript
{
    int first = 0;      // the page starts with the entries of [first, last)
    int last = -1;      // -1: total
    int total = 0;
    QString rangeUrl;   // GET rangeUrl + "/<a>/<b>" answers the entries of [a, b)
    QString entrySelector; // the page's entries, each one element, below #list
    int page = 500;     // entries asked for at a time (the server's limit too)
    int keep = 1000;    // entries kept on the page at most
    int target = -1;    // the entry shown first (-1: the last one, at the bottom)
    QString how = QStringLiteral("center"); // where target stands: top, center or bottom
    bool highlight = false; // target marked as a search hit
};

// The script's text (without the script element). The page needs an element #list holding
// an element #more (shown while older entries exist) and then the entries. It marks
// body.dataset.first and .last with the range shown and .target with the entry placed last,
// and stops asking once a request failed.
QString pagedViewScript(const TPagedViewScript& view);

// The range [first, last) a page opened at target holds first: a page of entries around it.
struct TPagedRange
{
    int first = 0;
    int last = 0;
};
TPagedRange pagedRangeAround(int target, int total, int page);
