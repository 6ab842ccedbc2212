// Every table of the schema by name with its field map, for tests and test
// drivers that make whole databases.
#pragma once

#include "db/tablefields.h"

// Every table of the schema with its field map.
struct named_field_map {
  const char* name;
  tovel_FieldMap tovel_Tablefields::*map;
};

inline const named_field_map kTableFieldMaps[] = {
    {"config", &tovel_Tablefields::config},     {"ctrylang", &tovel_Tablefields::ctrylang},
    {"country", &tovel_Tablefields::country},   {"docs", &tovel_Tablefields::docs},
    {"doctypes", &tovel_Tablefields::doctypes}, {"files", &tovel_Tablefields::files},
    {"filetype", &tovel_Tablefields::filetype}, {"inmail", &tovel_Tablefields::inmail},
    {"moderate", &tovel_Tablefields::moderate}, {"language", &tovel_Tablefields::language},
    {"lists", &tovel_Tablefields::lists},       {"log", &tovel_Tablefields::log},
    {"members", &tovel_Tablefields::members},   {"messages", &tovel_Tablefields::messages},
    {"outmail", &tovel_Tablefields::outmail},   {"people", &tovel_Tablefields::people},
    {"phrases", &tovel_Tablefields::phrases},   {"respond", &tovel_Tablefields::respond},
    {"sites", &tovel_Tablefields::sites},       {"subtopic", &tovel_Tablefields::subtopic},
    {"topics", &tovel_Tablefields::topics},     {"words", &tovel_Tablefields::words},
};
