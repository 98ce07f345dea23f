/* The templates of the system as a host sees them: name (of the library, GetName and
   the display name), smallest intended input count and template code. Plain C, shared
   by the C++ contract tests and the C test host of the Windows DLLs. */
#ifndef MONTAGE_TESTS_TEMPLATE_FACTS_H
#define MONTAGE_TESTS_TEMPLATE_FACTS_H

struct TemplateFacts {
  const char* name;
  int minInputs;
  int templateCode;
};

static const struct TemplateFacts kTemplateFacts[] = {
    {"Brisolen", 16, -1}, {"Quenmar", 5, -6}, {"Darvello", 16, -1}, {"Ostrane", 3, -3},
    {"Pellumi", 8, 0},    {"Tavrino", 8, 0},  {"Zindomar", 5, -2},  {"Keluvo", 5, -2},
    {"Morsela", 5, 0},    {"Fendral", 7, -2}, {"Wistaro", 2, -1},   {"Halvexa", 5, -1},
};

#endif /* MONTAGE_TESTS_TEMPLATE_FACTS_H */
