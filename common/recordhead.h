#pragma once
// What the station's measurement record puts into a log's head, as typed:
// the station writes it, the log viewer reads it back.

#include <QString>

namespace lab {

struct RecordHead {
  QString IL, ILMasse;
  QString Kat, KatMasse;
  QString Edukt1, EduktMasse1;
  QString Edukt2, EduktMasse2;
  QString ILmol_br;
  QString KatVolumen;
};

} // namespace lab
