/*
 * Fills the field map of each table when the one schema object is constructed. The constructor
 * pairs every definition list with the member map it belongs to and runs InitOneTable over the
 * pairs.
 */
#include "db/tablefields.h"

#include "db/table_definitions.h"

tovel_Tablefields* Tablefields = nullptr;

tovel_Tablefields::tovel_Tablefields() {
  struct table_entry {
    const struct_Table_fields* definition;
    tovel_FieldMap* fields;
  };
  // A new table needs a row here besides its list and its member; without the row its map would
  // stay empty.
  const table_entry tables[] = {
      {config_table_fields, &config},
      {ctrylang_table_fields, &ctrylang},
      {country_table_fields, &country},
      {docs_table_fields, &docs},
      {doctypes_table_fields, &doctypes},
      {files_table_fields, &files},
      {filetype_table_fields, &filetype},
      {id_table_fields, &id},
      {inmail_table_fields, &inmail},
      {moderate_table_fields, &moderate},
      {language_table_fields, &language},
      {lists_table_fields, &lists},
      {log_table_fields, &log},
      {members_table_fields, &members},
      {messages_table_fields, &messages},
      {outmail_table_fields, &outmail},
      {people_table_fields, &people},
      {phrases_table_fields, &phrases},
      {respond_table_fields, &respond},
      {sites_table_fields, &sites},
      {subtopic_table_fields, &subtopic},
      {topics_table_fields, &topics},
      {words_table_fields, &words},
  };
  // The result can be dropped because InitOneTable has no failing path.
  for (const table_entry& table : tables) InitOneTable(table.definition, *table.fields);
}
