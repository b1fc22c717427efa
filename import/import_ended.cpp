/*
 * What the programs do with an import's state once the import has ended:
 * nothing. An import's state lives only as long as importResultFile runs;
 * what outlasts it (the facts for the reports, the noise reference, the
 * spreadsheet instance) is kept by its owners. Tests link
 * import_testing.cpp in place of this file.
 */
#include "import/import.h"

void importEnded(const ImportState *) {}
