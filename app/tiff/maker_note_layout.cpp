// maker_note_layout.cpp - the layouts of all the maker notes of a file: which notes are one,
// which overlap or reach into one another, the budget their walks share, and which keep their
// place.
#include "maker_note.h"

#include <algorithm>
#include <map>
#include <memory>
#include <tuple>
#include <utility>

namespace zotiff {

namespace {

// A group of notes whose bytes overlap, in the order of the file.
struct NoteGroup {
  std::uint64_t begin;
  std::uint64_t end;
  size_t next;   // the first group from it on that no walk was found reaching, or the count
  size_t notes;  // how many notes it holds, each named once
};

// The MakerNote entries of a file told apart: which name the same bytes, and the groups of notes
// whose bytes overlap.
struct NamedNotes {
  std::vector<std::uint64_t> sizes;  // of each entry's note
  // For each entry, the first entry naming the same bytes (itself when none does before it).
  std::vector<size_t> first;
  std::vector<NoteGroup> groups;
  std::vector<size_t> groupOf;  // of each first entry
  // Whether the notes of each group keep their place (it holds several).
  std::vector<bool> keepGroup;
  std::uint64_t noteBytes = 0;  // the bytes the groups cover together
};

// Tells the entries `notes` apart. Notes that share a group (two entries naming notes that start
// together, of other sizes, or one inside another) keep their place, where the file holds each
// note's bytes once: each copy, moved apart from the other, would hold bytes the other's offsets
// lead to, and the saved photo's walks would find them otherwise.
NamedNotes tellNotesApart(const std::vector<NamedMakerNote>& notes)
{
  NamedNotes named;
  // The notes' sizes, looked up once: a file may name tens of thousands of notes, each apart in
  // the memory.
  named.sizes.resize(notes.size());
  for (size_t i = 0; i < notes.size(); ++i) named.sizes[i] = std::uint64_t(notes[i].bytes->size());
  const std::vector<std::uint64_t>& sizes = named.sizes;
  std::vector<size_t>& first = named.first;
  first.resize(notes.size());
  std::vector<size_t> order(notes.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  auto key = [&](size_t i) { return std::make_tuple(notes[i].at, sizes[i], i); };
  // Notes lie in the order of their entries as a writer lays them: a look costs less than a
  // sort.
  auto before = [&](size_t a, size_t b) { return key(a) < key(b); };
  if (!std::is_sorted(order.begin(), order.end(), before))
    std::sort(order.begin(), order.end(), before);
  for (size_t k = 0; k < order.size(); ++k) {
    const bool same = k > 0 && notes[order[k]].at == notes[order[k - 1]].at &&
                      sizes[order[k]] == sizes[order[k - 1]];
    first[order[k]] = same ? first[order[k - 1]] : order[k];
  }
  std::vector<NoteGroup>& groups = named.groups;
  named.groupOf.resize(notes.size());
  for (const size_t i : order) {
    if (first[i] != i) continue;
    const std::uint64_t end = notes[i].at + sizes[i];
    if (groups.empty() || notes[i].at >= groups.back().end)
      groups.push_back({notes[i].at, end, groups.size(), 0});
    else
      groups.back().end = std::max(groups.back().end, end);
    ++groups.back().notes;
    named.groupOf[i] = groups.size() - 1;
  }
  named.keepGroup.resize(groups.size());
  for (size_t g = 0; g < groups.size(); ++g) {
    named.keepGroup[g] = groups[g].notes > 1;
    named.noteBytes += groups[g].end - groups[g].begin;
  }
  return named;
}

// The layouts told, one for each note walked. A layout that moves nothing and carries nothing
// (a text note's, one kept in place whole) is one for all the notes of its kind and byte order:
// a file may name tens of thousands of them.
class SharedLayouts {
 public:
  std::shared_ptr<const MakerNoteLayout> operator()(MakerNoteLayout&& layout)
  {
    if (!layout.carried.isEmpty() || !layout.offsetFields.empty() || !layout.outside.empty() ||
        layout.footerField >= 0)
      return std::make_shared<const MakerNoteLayout>(std::move(layout));
    const auto key = std::make_tuple(int(layout.kind), layout.of, layout.bigEndian, layout.base);
    // Notes of one kind mostly follow one another: the last one found is looked at first.
    if (last_ != bare_.end() && last_->first == key) return last_->second;
    last_ = bare_.try_emplace(key).first;
    if (!last_->second) last_->second = std::make_shared<const MakerNoteLayout>(std::move(layout));
    return last_->second;
  }

 private:
  using Key = std::tuple<int, const MakerNoteKind*, bool, std::int64_t>;
  std::map<Key, std::shared_ptr<const MakerNoteLayout>> bare_;
  std::map<Key, std::shared_ptr<const MakerNoteLayout>>::iterator last_ = bare_.end();
};

// Which notes walked (`reached`: what each walk reached, by the note's index) reach into another
// note's bytes; the groups of the notes they reach keep their place. Moved apart, one copy would
// hold bytes the other's offsets lead to, and the saved photo's walks would find them otherwise.
// Each group of notes a walk reached is marked once, the groups marked before passed over, so
// that however many walks reach however many notes, each range costs a search.
std::vector<bool> notesReaching(const std::vector<std::pair<size_t, FileRanges>>& reached,
                                NamedNotes* named)
{
  std::vector<NoteGroup>& groups = named->groups;
  auto unmarked = [&groups](size_t g) {
    size_t found = g;
    while (found < groups.size() && groups[found].next != found) found = groups[found].next;
    // The groups passed over lead straight to it from now on.
    while (g < groups.size() && groups[g].next != g) g = std::exchange(groups[g].next, found);
    return found;
  };
  std::vector<bool> reaches(named->first.size(), false);
  for (const auto& [i, ranges] : reached) {
    for (const auto& [begin, end] : ranges) {
      auto g = std::partition_point(groups.begin(), groups.end(),
                                    [begin = begin](const NoteGroup& x) { return x.end <= begin; });
      if (g == groups.end() || g->begin >= end) continue;
      reaches[i] = true;
      for (size_t k = unmarked(size_t(g - groups.begin()));
           k < groups.size() && groups[k].begin < end; k = unmarked(k + 1)) {
        named->keepGroup[k] = true;
        groups[k].next = k + 1;
      }
    }
  }
  return reaches;
}

// Makes the layout of each entry of `notes` that must keep its place that of a note keeping it:
// once the budget has run out (`pastFileBudget`), every note; notes that overlap, or one of which
// reaches into another (`reaches`), whatever the budget; and once a note that keeps its place
// has offsets that lead to nothing of its own (`leadsToNothing`, by the first entry's index),
// every note: the save writes other bytes where they lead, and the saved photo's walk of that
// note would read there the copy of a note moved there.
void pinNotes(const std::vector<NamedMakerNote>& notes, const NamedNotes& named,
              const std::vector<bool>& reaches, const std::vector<bool>& leadsToNothing,
              bool pastFileBudget, SharedLayouts* shared)
{
  const std::vector<size_t>& first = named.first;
  bool keepAll = pastFileBudget;
  for (size_t i = 0; i < notes.size() && !keepAll; ++i) {
    const size_t f = first[i];
    keepAll = leadsToNothing[f] && ((*notes[i].layout)->kind == MakerNoteLayout::kPinned ||
                                    reaches[f] || named.keepGroup[named.groupOf[f]]);
  }
  // The layout kept in place, made once for the entries naming one note (looked up by the
  // first of them, not by where the layout lies in memory, so that the walk of the photo's code
  // does not hang on its addresses); those of one kind that carry nothing share one.
  std::vector<std::shared_ptr<const MakerNoteLayout>> pinned(notes.size());
  for (size_t i = 0; i < notes.size(); ++i) {
    const NamedMakerNote& note = notes[i];
    if (!keepAll && !reaches[first[i]] && !named.keepGroup[named.groupOf[first[i]]]) continue;
    auto& one = pinned[first[i]];
    if (!one) {
      MakerNoteLayout layout = **note.layout;
      pinMakerNote(&layout);
      one = (*shared)(std::move(layout));
    }
    *note.layout = one;
  }
}

// The entry counts in the file's own bytes (`counts`, by the first entry's index) that the
// offsets of the notes keeping their place lead to, sorted and merged, without the bytes of
// those notes and of what they keep in place with them (`keptInPlace`): those stay as they are,
// and the saved photo's walks find them again.
FileRanges pinnedNotesCounts(const std::vector<NamedMakerNote>& notes,
                             const std::vector<std::pair<size_t, FileRanges>>& counts,
                             const FileRanges& keptInPlace)
{
  FileRanges found;
  for (const auto& [i, ranges] : counts)
    if ((*notes[i].layout)->kind == MakerNoteLayout::kPinned)
      found.insert(found.end(), ranges.begin(), ranges.end());
  if (found.empty()) return found;
  FileRanges pinned = keptInPlace;
  for (const NamedMakerNote& note : notes)
    if ((*note.layout)->kind == MakerNoteLayout::kPinned)
      pinned.emplace_back(note.at, note.at + std::uint64_t(note.bytes->size()));
  return rangesWithout(mergedRanges(std::move(found)), mergedRanges(std::move(pinned)));
}

}  // namespace

bool layOutMakerNotes(const MakerNoteFile& file, const std::vector<NamedMakerNote>& notes,
                      std::uint64_t* kept, FileRanges* keptInPlace, FileRanges* noDirectory,
                      QString* reason)
{
  keptInPlace->clear();
  noDirectory->clear();
  auto tooMuch = [reason] {
    *reason = QStringLiteral(
        "damaged TIFF file (its maker note points at more bytes than the "
        "file holds)");
    return false;
  };
  NamedNotes named = tellNotesApart(notes);
  // The bytes of notes that overlap are theirs, though the file's own directories or values lie
  // there too: those notes keep their place, and once saved, the file's own bytes lie elsewhere
  // and the notes' bytes there are walked as the notes'. So they are in the photo read.
  FileRanges groupsKept;
  for (size_t g = 0; g < named.groups.size(); ++g)
    if (named.keepGroup[g]) groupsKept.emplace_back(named.groups[g].begin, named.groups[g].end);
  const FileRanges own = groupsKept.empty() ? file.own : rangesWithout(file.own, groupsKept);
  const FileRanges ownValues =
      groupsKept.empty() ? file.ownValues : rangesWithout(file.ownValues, groupsKept);
  // The walks of all the file's notes share one budget; a note named by several entries is
  // walked once.
  std::uint64_t steps = makerNoteFileSteps(named.noteBytes);
  const MakerNoteKinds kinds(file.make);
  SharedLayouts shared;
  // What the walk of each note walked reached, by the note's index, and whether offsets of it
  // lead to nothing of its own.
  std::vector<std::pair<size_t, FileRanges>> reached;
  // The entry counts in the file's own bytes that the offsets of each note lead to, likewise.
  std::vector<std::pair<size_t, FileRanges>> counts;
  std::vector<bool> leadsToNothing(notes.size(), false);
  bool pastFileBudget = false;
  for (size_t i = 0; i < notes.size(); ++i) {
    const NamedMakerNote& note = notes[i];
    const size_t first = named.first[i];
    if (first == i) {
      MakerNoteLayout layout = analyseMakerNoteOfKind(kinds.of(*note.bytes), *note.bytes, note.at,
                                                      file.bigEndian, file.size, file.read,
                                                      file.model, own, &steps, ownValues);
      pastFileBudget = pastFileBudget || layout.pastFileBudget;
      if (!layout.reached.empty()) {
        reached.emplace_back(i, std::move(layout.reached));
        layout.reached.clear();
      }
      if (!layout.noDirectory.empty()) {
        counts.emplace_back(i, std::move(layout.noDirectory));
        layout.noDirectory.clear();
      }
      leadsToNothing[i] = layout.leadsToNothing;
      layout.leadsToNothing = false;
      *note.layout = shared(std::move(layout));
    } else {
      *note.layout = *notes[first].layout;
    }
    const MakerNoteLayout& layout = **note.layout;
    const std::uint64_t tail =
        layout.carried.isEmpty() ? 0 : std::uint64_t(layout.carried.size()) - named.sizes[i];
    if (tail > *kept) return tooMuch();
    *kept -= tail;
  }
  const std::vector<bool> reaches = notesReaching(reached, &named);
  pinNotes(notes, named, reaches, leadsToNothing, pastFileBudget, &shared);
  FileRanges inPlace;
  for (const auto& [i, ranges] : reached)
    if ((*notes[i].layout)->kind == MakerNoteLayout::kPinned)
      inPlace.insert(inPlace.end(), ranges.begin(), ranges.end());
  // Bytes of the notes that keep their place are kept with them already.
  FileRanges pinnedNotes;
  for (const NamedMakerNote& note : notes)
    if ((*note.layout)->kind == MakerNoteLayout::kPinned)
      pinnedNotes.emplace_back(note.at, note.at + std::uint64_t(note.bytes->size()));
  *keptInPlace = pinnedNotes.empty() ? mergedRanges(std::move(inPlace))
                                     : rangesWithout(mergedRanges(std::move(inPlace)),
                                                     mergedRanges(std::move(pinnedNotes)));
  for (const auto& [begin, end] : *keptInPlace) {
    if (end - begin > *kept) return tooMuch();
    *kept -= end - begin;
  }
  *noDirectory = pinnedNotesCounts(notes, counts, *keptInPlace);
  for (const auto& [begin, end] : *noDirectory) {
    if (end - begin > *kept) return tooMuch();
    *kept -= end - begin;
  }
  return true;
}

}  // namespace zotiff
