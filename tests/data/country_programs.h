// WCP programs over the Country built-ins with the exact output each gives on
// a database holding the seed rows of languages, countries and their links.
#pragma once

#include "data_fixture.h"

// Prints the value, then $err in brackets.
#define SHOW(expr) "$v = " expr "\nprint $v . \"[\" . $err . \"]\\n\"\n"
// The cases call the Country built-ins on seeded tables, so many expected texts quote seed rows,
// and a change to the seeds can change them. SHOW suits calls that return a value, while ERR
// follows calls that fill an array or an assoc, whose contents the program prints itself. Each
// case writes only what its own later calls read back. Both macros are undefined at the end, which
// lets another header define SHOW again.
#define ERR "print '[' . $err . \"]\\n\"\n"

// An array and an assoc of one name are separate variables, and the cases fix which of them a call
// clears. &CountryAttribs('') empties both, hence "00" for the two counts, while &CountryEngNat
// leaves $h[0] as "kept". In all_countries the stale $a[500] must go: 180 names fill indexes 0 to
// 179, so $a[179] is the last one, just as $a[118] is the last of 119 languages. Empty columns are
// left out of an attribs result, so France updated with Desc alone comes back with the single key
// Desc.
inline const WcpProgramCase kCountryPrograms[] = {
    {"create_then_attribs",
     "$h{'Desc'} = 'Atlantis'\n$h{'DescLong'} = 'Kingdom of Atlantis'\n$h{'DescNative'} = 'Atlantida'\n"
     "$h{'NetCode'} = 'at1'\n" SHOW("&CountryCreate(%h)")
     "%a = &CountryAttribs('Atlantis')\nprint $a{'DescLong'} . '/' . $a{'DescNative'} . '/' . $a{'NetCode'}\n" ERR,
     "TRUE[]\nKingdom of Atlantis/Atlantida/at1[]\n"},
    {"create_needs_all_four_columns",
     "$h{'Desc'} = 'Nowhere'\n$h{'DescLong'} = 'Nowhere'\n$h{'DescNative'} = 'Nowhere'\n" SHOW("&CountryCreate(%h)")
     "%a = &CountryAttribs('Nowhere')\n" ERR,
     "[aCountry::VerifyFields() failed: the 'NetCode' element is empty.]\n[Country::retrieveFromDesc() failed]\n"},
    {"update_with_desc_alone_empties_the_rest",
     "$h{'Desc'} = 'France'\n" SHOW("&CountryUpdate(%h)")
     "%a = &CountryAttribs('France')\n@k = keys(%a)\nprint join(',', @k)\n" ERR,
     "TRUE[]\nDesc[]\n"},
    {"update_of_one_column",
     "%a = &CountryAttribs('Germany')\n$a{'DescNative'} = 'Deutschland'\n" SHOW("&CountryUpdate(%a)")
     "%b = &CountryAttNetCode('de')\nprint $b{'Desc'} . '/' . $b{'DescLong'} . '/' . $b{'DescNative'}\n",
     "TRUE[]\nGermany/Federal Republic of Germany/Deutschland"},
    {"update_needs_an_existing_desc",
     "$h{'DescLong'} = 'x'\n" SHOW("&CountryUpdate(%h)") "$h{'Desc'} = 'Atlantis'\n" SHOW("&CountryUpdate(%h)"),
     "[Array: %h must contain a 'Desc' element.]\n[Country::retrieveFromTitle() failed]\n"},
    {"all_countries",
     "$a[500] = 'stale'\n$err = 'earlier'\n@a = &CountryAll()\n$n = @a\nprint $n . ' ' . $a[0] . ' ' . $a[179]\n" ERR,
     "180 Afghanistan Zimbabwe[]\n"},
    {"eng_nat_keeps_the_array",
     "$h[0] = 'kept'\n%h = &CountryEngNat()\nprint $h{'Germany'} . ' ' . $h{'USA'} . ' ' . $h[0]\n" ERR,
     "Bundesrepublik Deutschland United States of America (.us) kept[]\n"},
    {"attribs_empties_the_array_and_needs_a_desc",
     "$h[0] = 'old'\n$h{'old'} = 'x'\n%h = &CountryAttribs('')\n$n = @h\n@k = keys(%h)\n$m = @k\nprint $n . $m\n" ERR,
     "00[Must provide a description.]\n"},
    {"attribs_by_net_code_keeps_the_case_given",
     "%h = &CountryAttNetCode('DE')\nprint $h{'Desc'} . '/' . $h{'NetCode'}\n" ERR
     "%h = &CountryAttNetCode('')\n" ERR "%h = &CountryAttNetCode('zz')\n" ERR,
     "Germany/DE[]\n[Must provide a net code.]\n[Country::retrieveFromDesc() failed]\n"},
    {"country_without_a_net_code",
     "%h = &CountryAttribs('Ivory Coast')\n@k = keys(%h)\nprint join(',', @k)\n" ERR,
     "Desc,DescLong,DescNative[]\n"},
    {"primary_language",
     SHOW("&CountryPrimLang('Germany')") SHOW("&CountryPrimLang('')") SHOW("&CountryPrimLang('USA Organization')"),
     "German[]\n[Must provide a desc.]\n[Country::getPrimaryLanguage() failed]\n"},
    {"languages_by_priority",
     "@a = &CountryLanguages('Switzerland')\nprint join(',', @a)\n" ERR
     "@a = &CountryLanguages('USA Organization')\n$n = @a\nprint $n\n" ERR
     "$a[0] = 'old'\n@a = &CountryLanguages('')\n$n = @a\nprint $n\n" ERR,
     "German,French,Italian[]\n0[]\n0[Must specify a country name.]\n"},
    {"delete_leaves_the_links",
     SHOW("&CountryDelete('')") SHOW("&CountryDelete('Switzerland')") SHOW("&CountryDelete('Switzerland')")
     "@a = &CountryLanguages('Switzerland')\nprint join(',', @a)\n",
     "[Must provide a country name.]\nTRUE[]\n[Country::deleteFromDesc() failed]\nGerman,French,Italian"},
    {"language_lists",
     "@a = &CountryLangList()\n$n = @a\nprint $n . ' ' . $a[0] . ' ' . $a[118]\n" ERR
     "$h[0] = 'kept'\n%h = &CountryLangListEngNat()\nprint $h{'Dutch'} . ' ' . $h{'Monegasque'} . ' ' . $h[0]\n" ERR,
     "119 Aboriginal languages Yoruba[]\nDansk Moneqasque kept[]\n"},
};

#undef ERR
#undef SHOW
