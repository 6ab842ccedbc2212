// The definition lists of the tables, one per table, each ended by an entry
// without a name. tovel_Tablefields turns them into field maps; nothing else
// reads them.
#pragma once

#include "db/tablefield.h"

extern const struct_Table_fields config_table_fields[];
extern const struct_Table_fields ctrylang_table_fields[];
extern const struct_Table_fields country_table_fields[];
extern const struct_Table_fields docs_table_fields[];
extern const struct_Table_fields doctypes_table_fields[];
extern const struct_Table_fields files_table_fields[];
extern const struct_Table_fields filetype_table_fields[];
extern const struct_Table_fields id_table_fields[];
extern const struct_Table_fields inmail_table_fields[];
extern const struct_Table_fields moderate_table_fields[];
extern const struct_Table_fields language_table_fields[];
extern const struct_Table_fields lists_table_fields[];
extern const struct_Table_fields log_table_fields[];
extern const struct_Table_fields members_table_fields[];
extern const struct_Table_fields messages_table_fields[];
extern const struct_Table_fields outmail_table_fields[];
extern const struct_Table_fields people_table_fields[];
extern const struct_Table_fields phrases_table_fields[];
extern const struct_Table_fields respond_table_fields[];
extern const struct_Table_fields sites_table_fields[];
extern const struct_Table_fields subtopic_table_fields[];
extern const struct_Table_fields topics_table_fields[];
extern const struct_Table_fields words_table_fields[];
