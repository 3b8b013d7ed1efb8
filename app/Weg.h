// app/Weg.h: the walk through the folders of a run. It finds the matching
// files of a folder and, depth first, of its subfolders, and hands its user
// each file's turn and each folder that failed, in walk order. The next
// folders are searched ahead of their turn, where nobody can see it.
#pragma once
#include <set>
#include <string_view>

#include "rtl/Folder.h"
#include "rtl/Strings.h"

// The folders a run has entered: none is entered twice, so neither a loop
// nor a lattice of links or junctions multiplies the walk.
class TBesuchteOrdner {
public:
  // True the first time for a folder, false ever after.
  bool Betrete(const rtl::TFolder& Ordner) { return fOrdner.insert(Ordner.Identity()).second; }
  void Vergiss() { fOrdner.clear(); }

private:
  std::set<rtl::TFolderIdentity> fOrdner;
};

// What the walk hands its user.
class TWegZiel {
public:
  virtual ~TWegZiel() = default;
  // A file found, long before its turn: it may be worked on ahead from now on.
  virtual void Gefunden(const rtl::TFolderRef& Ordner, const rtl::String& Name) = 0;
  // Before each step: whether the walk ends here. Tastatur: after a look at
  // the keyboard; otherwise only for a stop seen before.
  virtual bool Abbrechen(bool Tastatur) = 0;
  // The turn of the file called Name in Ordner.
  virtual void Datei(const rtl::TFolderRef& Ordner, const rtl::String& Name) = 0;
  // A folder that cannot be read, in its place in the walk: its path and why.
  virtual void Ordnerfehler(std::u16string_view Pfad, std::u16string_view Grund) = 0;
};

// Walks Ordner: its files whose names match Muster and, when Rekursiv, those
// of every subfolder not entered before (Besucht), depth first. False when
// Ordner itself cannot be searched; that failure is handed on as any other.
bool Gehe(const rtl::TFolderRef& Ordner, std::u16string_view Muster, bool Rekursiv,
          TBesuchteOrdner& Besucht, TWegZiel& Ziel);
