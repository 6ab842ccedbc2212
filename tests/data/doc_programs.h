// WCP programs over the Doc, DocTypes and File built-ins with the exact
// output each gives on a database whose docs, doctypes and files tables are
// empty and whose "docs" counter starts at 1.
#pragma once

#include "data_fixture.h"

// Prints the value, then $err in brackets.
#define SHOW(expr) "$v = " expr "\nprint $v . \"[\" . $err . \"]\\n\"\n"
// Prints only $err in brackets, for calls that fill an array or a hash, where the scalar $v of
// SHOW would not do, and for programs that print their own values first. A print before it gives
// no newline of its own, so the bracket ends the same output line: "1,2,3" becomes "1,2,3[]".
// Empty brackets mean that the last built-in left no error.
#define ERR "print '[' . $err . \"]\\n\"\n"
// A complete document in %d: Welcome, English, of site main.
#define DOC                                                                                        \
  "$d{'Title'} = 'Welcome'\n$d{'Language'} = 'English'\n$d{'DocType'} = 'HELLO'\n$d{'Body'} = 'Hi'\n" \
  "$d{'NativTitle'} = 'Welcome'\n$d{'Author'} = 'ann'\n$d{'Site'} = 'main'\n$d{'HdrAdd'} = 'X-A: 1'\n"
// Three documents of site main: 1 Welcome/English, 2 Welcome/German (HELLO), 3 Help/English (HELP).
#define THREE_DOCS                                                                                     \
  DOC "&DocCreate(%d)\n$d{'Language'} = 'German'\n$d{'NativTitle'} = 'Willkommen'\n&DocCreate(%d)\n"    \
      "$d{'Title'} = 'Help'\n$d{'Language'} = 'English'\n$d{'NativTitle'} = 'Help'\n$d{'DocType'} = 'HELP'\n" \
      "&DocCreate(%d)\n"

// Each program starts without documents, so DocIDs follow from the number of creates. In
// attribs_by_padded_docid one create leaves '007' unfound; six more bring the number to 7, and
// '007' then finds it, as leading zeros don't count. DocUpdate replaces the whole row: a %u with
// only Title, Language and Body empties the rest and prints "1|New||", so a program that wants to
// keep columns sends back the full hash from DocAttribs. A failed call leaves $v empty, so SHOW
// prints just the bracket. Assigning to %a also empties @a, even when the call fails.
inline const WcpProgramCase kDocPrograms[] = {
    {"create_gives_the_new_docid", DOC SHOW("&DocCreate(%d)") SHOW("&DocCreate(%d)"), "1[]\n2[]\n"},
    {"create_ignores_a_docid_given", DOC "$d{'DocID'} = '5'\n" SHOW("&DocCreate(%d)"), "1[]\n"},
    {"create_needs_an_author",
     DOC "undef($d{'Author'})\n" SHOW("&DocCreate(%d)") "@a = &DocAll('main')\n" ERR,
     "[aDoc::VerifyFields() failed: the 'Author' element is empty.]\n[aDoc::fetchAllTitles() failed]\n"},
    {"attribs_give_twelve_columns",
     DOC "&DocCreate(%d)\n%a = &DocAttribs('Welcome', 'English')\n@k = keys(%a)\n$n = @k\n"
         "print $n . ' ' . $a{'DocID'} . ' ' . $a{'Body'} . ' ' . $a{'HdrAdd'}\n" ERR,
     "12 1 Hi X-A: 1[]\n"},
    {"attribs_by_padded_docid", DOC "&DocCreate(%d)\n%a = &DocAttribsID('007')\n" ERR
                                    "&DocCreate(%d)\n&DocCreate(%d)\n&DocCreate(%d)\n&DocCreate(%d)\n&DocCreate(%d)\n"
                                    "&DocCreate(%d)\n%a = &DocAttribsID('007')\nprint $a{'DocID'}\n" ERR,
     "[aDoc::getDocumentByDocID() failed]\n7[]\n"},
    {"attribs_empty_their_target_and_array",
     "$a[0] = 'old'\n$a{'old'} = 'x'\n%a = &DocAttribs('Welcome', '')\n$n = @a\n@k = keys(%a)\n$m = @k\nprint $n . $m\n"
     ERR "%a = &DocAttribsID('')\n" ERR "%a = &DocAttribs('Welcome', 'English')\n" ERR,
     "00[Must provide both a title and a language]\n[Must provide a DocID]\n"
     "[aDoc::getDocumentByTitleAndLanguage() failed]\n"},
    {"update_empties_the_columns_not_given",
     DOC "&DocCreate(%d)\n$u{'Title'} = 'Welcome'\n$u{'Language'} = 'English'\n$u{'Body'} = 'New'\n"
         SHOW("&DocUpdate(%u)") "%a = &DocAttribsID('1')\n"
         "print $a{'DocID'} . '|' . $a{'Body'} . '|' . $a{'DocType'} . $a{'NativTitle'} . $a{'Author'} . "
         "$a{'Modifier'} . $a{'Site'} . $a{'HdrAdd'} . '|'\n",
     "TRUE[]\n1|New||"},
    {"update_sends_back_what_attribs_gave",
     DOC "&DocCreate(%d)\n%a = &DocAttribs('Welcome', 'English')\n$a{'Body'} = 'Changed'\n" SHOW("&DocUpdate(%a)")
         "%b = &DocAttribsID('1')\nprint $b{'Body'} . ' ' . $b{'Site'} . ' ' . $b{'Author'}\n",
     "TRUE[]\nChanged main ann"},
    {"update_needs_title_then_language",
     "$u{'Language'} = 'English'\n" SHOW("&DocUpdate(%u)") "$u{'Title'} = 'Welcome'\nundef($u{'Language'})\n"
     SHOW("&DocUpdate(%u)") "$u{'Language'} = 'English'\n" SHOW("&DocUpdate(%u)"),
     "[Array: %u must contain a 'Title' element.]\n[Array: %u must contain a 'Language' element.]\n"
     "[aDoc::getDocumentByTitleAndLanguage() failed]\n"},
    {"update_by_docid",
     DOC "&DocCreate(%d)\n$u{'DocID'} = '001'\n$u{'Title'} = 'Renamed'\n" SHOW("&DocUpdateID(%u)")
         "%a = &DocAttribsID('1')\nprint $a{'Title'} . '|' . $a{'Site'} . '|'\n" ERR
         "undef($u{'DocID'})\n" SHOW("&DocUpdateID(%u)") "$u{'DocID'} = '2'\n" SHOW("&DocUpdateID(%u)"),
     "TRUE[]\nRenamed||[]\n[Array: %u must contain a 'DocID' element.]\n[aDoc::getDocumentByDocID() failed]\n"},
    {"delete_by_title_and_language",
     DOC "&DocCreate(%d)\n" SHOW("&DocDelete('Welcome', '')") SHOW("&DocDelete('Welcome', 'English')")
         SHOW("&DocDelete('Welcome', 'English')"),
     "[Must provide both a document name and a language]\nTRUE[]\n"
     "[aDoc::deleteDocumentByTitleAndLanguage() failed]\n"},
    {"delete_by_docid",
     DOC "&DocCreate(%d)\n" SHOW("&DocDeleteID('')") SHOW("&DocDeleteID('01')") SHOW("&DocDeleteID('1')"),
     "[Must provide a DocID]\nTRUE[]\n[aDoc::deleteDocumentByDocID() failed]\n"},
    {"lists_of_a_site",
     THREE_DOCS "@a = &DocAll('main')\nprint join(',', @a)\n" ERR "@i = &DocAllID('main')\nprint join(',', @i)\n" ERR
                "%n = &DocTitleNative('main')\nprint $n{'Help'}\n" ERR
                "%l = &DocIDLangTitle('main')\nprint $l{'1'} . ' ' . $l{'2'} . ' ' . $l{'3'}\n" ERR,
     "Help,Welcome,Welcome[]\n1,2,3[]\nHelp[]\nHELLO: Welcome (English) HELLO: Welcome (German) HELP: Help (English)[]\n"},
    {"lists_of_an_unknown_or_no_site",
     THREE_DOCS "@a = &DocAll('other')\n$n = @a\nprint $n\n" ERR "@a = &DocAllID('')\n" ERR
                "%n = &DocTitleNative('other')\n" ERR "%n = &DocIDLangTitle('other')\n" ERR,
     "0[aDoc::fetchAllTitles() failed]\n[Must provide a site name.]\n[aDoc::fetchAllTitlesAndNativTitles() failed]\n"
     "[aDoc::fetchAllDocIDLangTitle() failed]\n"},
    {"lists_of_a_type",
     THREE_DOCS "@a = &DocTitleType('HELLO', 'main')\nprint join(',', @a)\n" ERR
                "%t = &DocTitleTypeText('HELP', 'main')\nprint $t{'3'}\n" ERR
                "%t = &DocNTitleTypeText('HELLO', 'main')\nprint $t{'1'} . ' ' . $t{'2'}\n" ERR
                "%t = &DocNTitleTypeText('BYE', 'main')\n" ERR,
     "Welcome,Welcome[]\nHelp[]\nWelcome Willkommen[]\n[aDoc::getAllIDNativTitlesByDocType() failed]\n"},
    {"type_lists_test_the_type_first",
     "@a = &DocTitleType('', '')\n" ERR "%t = &DocNTitleTypeText('', '')\n" ERR
     "%t = &DocTitleTypeText('HELLO', '')\n" ERR "@a = &DocTitleType('HELLO', 'main')\n" ERR,
     "[Must provide a doc type.]\n[Must provide a doc type.]\n[Must provide a site.]\n"
     "[aDoc::getAllTitlesByDocType() failed]\n"},
    {"document_types_of_an_empty_table_set_no_error",
     "$err = 'earlier'\n@a = &DocTypesAll()\n$n = @a\nprint $n\n" ERR "$err = 'earlier'\n%h = &DocTypesAllDesc()\n"
     "@k = keys(%h)\n$n = @k\nprint $n\n" ERR,
     "0[]\n0[]\n"},
};

// A complete file in %f: Readme of list users, without Contrib and permissions.
#define FILE_ROW \
  "$f{'Title'} = 'Readme'\n$f{'List'} = 'users'\n$f{'Filename'} = 'readme.txt'\n$f{'Format'} = 'text'\n$f{'Data'} = 'Hello'\n"

// A file is known by its title, whatever the letter case: 'readme' finds 'Readme', and a create of
// 'README' is refused while it is stored. FileCreate therefore gives TRUE, not a number.
// FileAttribs leaves out columns without a value, so a file without permissions gives five keys,
// while DocAttribs keeps all twelve. FileUpdate empties every column not given except the title
// that finds the row, hence "New||" although List, Filename, Format and ReadPerm were set before.
// FileForList on a list without files gives an empty array and also sets $err.
inline const WcpProgramCase kFilePrograms[] = {
    {"create_then_attribs_without_empty_permissions",
     FILE_ROW SHOW("&FileCreate(%f)") "%a = &FileAttribs('readme')\nprint $a{'Title'} . ' ' . $a{'Data'} . ' '\n"
              "@k = keys(%a)\nprint join(',', @k)\n" ERR,
     // A date never set holds no value, though the storage hands it back as
     // its eight stored blanks.
     "TRUE[]\nReadme Hello Data,Filename,Format,List,Title[]\n"},
    {"create_needs_a_format",
     FILE_ROW "undef($f{'Format'})\n" SHOW("&FileCreate(%f)") "@a = &FileAll()\n" ERR,
     "[aFile::VerifyFields() failed: the 'Format' element is empty.]\n[aFile::getAllFiles() failed]\n"},
    {"create_refuses_a_title_stored", FILE_ROW "&FileCreate(%f)\n$f{'Title'} = 'README'\n" SHOW("&FileCreate(%f)"),
     "[aFile::createNew() failed]\n"},
    {"update_empties_the_columns_not_given",
     FILE_ROW "$f{'ReadPerm'} = 'members'\n&FileCreate(%f)\n$u{'Title'} = 'Readme'\n$u{'Data'} = 'New'\n"
              SHOW("&FileUpdate(%u)") "%a = &FileAttribs('Readme')\n"
              "print $a{'Data'} . '|' . $a{'List'} . $a{'Filename'} . $a{'Format'} . $a{'ReadPerm'} . '|'\n",
     "TRUE[]\nNew||"},
    {"update_needs_a_stored_title",
     "$u{'Data'} = 'x'\n" SHOW("&FileUpdate(%u)") "$u{'Title'} = 'Absent'\n" SHOW("&FileUpdate(%u)"),
     "[Array: %u must contain a 'Title' element.]\n[aFile::retrieveFromTitle() failed]\n"},
    {"lists",
     FILE_ROW "&FileCreate(%f)\n$f{'Title'} = 'faq'\n&FileCreate(%f)\n$f{'Title'} = 'Other'\n$f{'List'} = 'admins'\n"
              "&FileCreate(%f)\n@a = &FileForList('users')\nprint join(',', @a)\n" ERR
              "@a = &FileAll()\nprint join(',', @a)\n" ERR "@a = &FileForList('nobody')\n$n = @a\nprint $n\n" ERR
              "@a = &FileForList('')\n" ERR,
     "faq,Readme[]\nfaq,Other,Readme[]\n0[aFile::getAllFilesForList() failed]\n[Must provide a list.]\n"},
    {"attribs_and_delete_need_a_title",
     "$a[0] = 'old'\n%a = &FileAttribs('')\n$n = @a\nprint $n\n" ERR SHOW("&FileDelete('')"),
     "0[Must provide a title.]\n[Must provide a file description.]\n"},
    {"delete", FILE_ROW "&FileCreate(%f)\n" SHOW("&FileDelete('Readme')") SHOW("&FileDelete('Readme')"),
     "TRUE[]\n[aFile::deleteFromTitle() failed]\n"},
};

#undef FILE_ROW
#undef THREE_DOCS
#undef DOC
#undef ERR
#undef SHOW
