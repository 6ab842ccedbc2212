// The schema of the system: one field map per table, built once at start-up
// before any table object exists and never changed afterwards, so that every
// thread reads the maps without a lock. The map `id` is checked like the
// others but no table file is ever made from it: record numbers come from
// tovel_ID.
#pragma once

#include "db/tablefield.h"

class tovel_Tablefields {
 public:
  tovel_Tablefields();

  tovel_FieldMap config;
  tovel_FieldMap ctrylang;
  tovel_FieldMap country;
  tovel_FieldMap docs;
  tovel_FieldMap doctypes;
  tovel_FieldMap files;
  tovel_FieldMap filetype;
  tovel_FieldMap id;
  tovel_FieldMap inmail;
  tovel_FieldMap moderate;
  tovel_FieldMap language;
  tovel_FieldMap lists;
  tovel_FieldMap log;
  tovel_FieldMap members;
  tovel_FieldMap messages;
  tovel_FieldMap outmail;
  tovel_FieldMap people;
  tovel_FieldMap phrases;
  tovel_FieldMap respond;
  tovel_FieldMap sites;
  tovel_FieldMap subtopic;
  tovel_FieldMap topics;
  tovel_FieldMap words;
};

// The one instance; made and deleted by start-up and shutdown.
extern tovel_Tablefields* Tablefields;
