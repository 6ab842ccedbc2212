// WCP programs over the Site, Topic, Respond and Phrase built-ins, each with
// the exact output it gives on a database whose tables are empty (and whose
// id counters start afresh). A session test can replay them over a
// connection.
#pragma once

#include <string>

#include "data_fixture.h"

// Four tables pair a case name with a WCP program and the text it must print. The macros expand to
// string literals that the compiler joins to their neighbours, so one program is a single run of
// lines sharing %h, %a, @a and $err, and earlier calls shape what later ones print. Ids in the
// expected text, such as the 1 of a first responder, hold because each program starts on fresh
// counters. A run of equal lines comes from repeated(), which builds its text at run time and
// gives an empty string for zero times. The macros are undefined after the last table so that they
// don't reach an including file.
inline std::string repeated(const std::string& line, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) text += line;
  return text;
}

// Prints the value, then $err in brackets.
#define SHOW(expr) "$v = " expr "\nprint $v . \"[\" . $err . \"]\\n\"\n"
// Prints the keys of %a joined by commas, then $err in brackets.
#define KEYS_OF_A "@k = keys(%a)\nprint join(',', @k) . '[' . $err . ']' . \"\\n\"\n"
// Prefills %a and @a with markers, then prints how many elements each kept.
#define MARKED_A "$a{'old'} = '1'\n$a[0] = 'old'\n"
// The two counts stand side by side with no separator, the array first and the assoc second. After
// MARKED_A each holds one element, so 11 means both were kept, 01 that @a was emptied and %a kept,
// 10 the reverse, and 00 that both were emptied. This shows whether a built-in clears its target
// before or after it tests its argument. The macro writes $n, $m and @k but leaves %a and @a
// alone, so it can follow several calls in a row without new markers; the digits then also carry
// what the earlier calls did.
#define COUNT_A "$n = @a\n@k = keys(%a)\n$m = @k\nprint $n . $m . '[' . $err . ']' . \"\\n\"\n"

// Site names are compared in two ways: creating MAIN beside Main is refused, yet reading main when
// Main is stored fails. The word all is refused in that exact spelling, while All is accepted; the
// SiteAll between them fails because the table is still empty. An update replaces the row instead
// of merging: City and Banned are missing from %u, so they vanish from the keys, while WWWPort
// appears although neither assoc set it. Attribs leaves empty columns out of its keys. Both
// failing SiteAttribs calls print 00, so @a and %a are cleared even when the name is empty.
inline const WcpProgramCase kSitePrograms[] = {
    {"create_then_attribs",
     "$h{'Name'} = 'Main'\n$h{'DomainName'} = 'main.example'\n" SHOW("&SiteCreate(%h)")
     "%a = &SiteAttribs('Main')\n" KEYS_OF_A,
     "TRUE[]\nDomainName,Name[]\n"},
    {"create_all_refused_all_accepted",
     "$h{'Name'} = 'all'\n" SHOW("&SiteCreate(%h)") "@a = &SiteAll()\nprint '[' . $err . ']' . \"\\n\"\n"
     "$h{'Name'} = 'All'\n" SHOW("&SiteCreate(%h)"),
     "[aSite::createNew() failed]\n[aSite::fetchAllNames() failed]\nTRUE[]\n"},
    {"create_without_name", "$h{'Desc'} = 'd'\n" SHOW("&SiteCreate(%h)") SHOW("&SiteCreate(%none)"),
     "[aSite::VerifyFields() failed: the 'Name' element is empty.]\n[aSite::VerifyFields() failed: the 'Name' element is empty.]\n"},
    {"create_existing_name_in_other_case",
     "$h{'Name'} = 'Main'\n&SiteCreate(%h)\n$h{'Name'} = 'MAIN'\n" SHOW("&SiteCreate(%h)"),
     "[aSite::createNew() failed]\n"},
    {"update_needs_its_name",
     "$h{'Desc'} = 'd'\n" SHOW("&SiteUpdate(%h)") "$h{'Name'} = ''\n" SHOW("&SiteUpdate(%h)")
     "$h{'Name'} = 'Nowhere'\n" SHOW("&SiteUpdate(%h)"),
     "[Array: %h must contain a 'Name' element.]\n[Array: %h must contain a 'Name' element.]\n"
     "[aSite::retrieveFromName() failed]\n"},
    {"update_empties_what_the_assoc_lacks",
     "$h{'Name'} = 'Main'\n$h{'City'} = 'Bergen'\n$h{'Banned'} = 'x@y'\n&SiteCreate(%h)\n"
     "$u{'Name'} = 'Main'\n$u{'Desc'} = 'new'\n" SHOW("&SiteUpdate(%u)") "%a = &SiteAttribs('Main')\n" KEYS_OF_A
     "print $a{'Desc'} . \"\\n\"\n",
     "TRUE[]\nDesc,Name,WWWPort[]\nnew\n"},
    {"delete",
     "$h{'Name'} = 'Main'\n&SiteCreate(%h)\n" SHOW("&SiteDelete('')") SHOW("&SiteDelete('Main')")
     "%a = &SiteAttribs('Main')\nprint '[' . $err . ']' . \"\\n\"\n" SHOW("&SiteDelete('Main')"),
     "[Must provide a site name.]\nTRUE[]\n[aSite::retrieveFromName() failed]\n[aSite::deleteFromName() failed]\n"},
    {"attribs_empties_target_and_array_first",
     MARKED_A "%a = &SiteAttribs('')\n" COUNT_A MARKED_A "%a = &SiteAttribs('Absent')\n" COUNT_A,
     "00[You must specify a site name.]\n00[aSite::retrieveFromName() failed]\n"},
    {"attribs_of_another_letter_case_fails",
     "$h{'Name'} = 'Main'\n&SiteCreate(%h)\n%a = &SiteAttribs('main')\nprint '[' . $err . ']' . \"\\n\"\n",
     "[aSite::retrieveFromName() failed]\n"},
    {"for_hostname",
     "$h{'Name'} = 'Main'\n$h{'DomainName'} = 'Main.Example'\n&SiteCreate(%h)\n"
     "%a = &SiteForHostname('main.EXAMPLE')\nprint $a{'Name'} . '[' . $err . ']' . \"\\n\"\n"
     MARKED_A "%a = &SiteForHostname('')\n" COUNT_A MARKED_A "%a = &SiteForHostname('lists.main.example')\n" COUNT_A,
     "Main[]\n00[You must specify a host name.]\n00[aSite::retrieveFromDomainName() failed]\n"},
    {"all_in_name_order",
     "$h{'Name'} = 'beta'\n&SiteCreate(%h)\n$h{'Name'} = 'Alpha'\n&SiteCreate(%h)\n$a[5] = 'stale'\n"
     "@a = &SiteAll()\nprint join(',', @a) . '[' . $err . ']'",
     "Alpha,beta[]"},
    {"success_removes_err", "$err = 'earlier'\n$h{'Name'} = 'Main'\n&SiteCreate(%h)\nprint '[' . $err . ']'", "[]"},
};

// Unlike a site name, a title is found in another letter case: sales loads Sales. An update
// without SiteName empties that column, so TopicAll('main') no longer finds the topic, but Hidden
// stays among the keys although %u lacks it. TopicAttribs('') prints 01 because @a is cleared
// before the title test and %a after it; with Absent the test passes and the result is 00.
// TopicAll and TopicAllLogo test the site first, so an empty one leaves the target as it was. In
// the logo case URLLogo is undefined before gamma is created, or the reused %h would give it
// a.gif.
inline const WcpProgramCase kTopicPrograms[] = {
    {"create_then_attribs",
     "$h{'Title'} = 'Sales'\n$h{'SiteName'} = 'main'\n$h{'Hidden'} = 'F'\n" SHOW("&TopicCreate(%h)")
     "%a = &TopicAttribs('sales')\n" KEYS_OF_A,
     "TRUE[]\nHidden,SiteName,Title[]\n"},
    {"create_refusals",
     "$h{'Desc'} = 'd'\n" SHOW("&TopicCreate(%h)") "$h{'Title'} = 'Sales'\n&TopicCreate(%h)\n"
     "$h{'Title'} = 'SALES'\n" SHOW("&TopicCreate(%h)"),
     "[Topics::VerifyFields() failed: the 'Title' element is empty.]\n[Topics::createNew() failed]\n"},
    {"update_needs_its_title",
     "$h{'Desc'} = 'd'\n" SHOW("&TopicUpdate(%h)") "$h{'Title'} = 'Nowhere'\n" SHOW("&TopicUpdate(%h)"),
     "[Array: %h must contain a 'Title' element.]\n[Topics::retrieveFromTitle() failed]\n"},
    {"update_empties_the_site_and_stores_hidden_as_false",
     "$h{'Title'} = 'Sales'\n$h{'SiteName'} = 'main'\n$h{'Hidden'} = 'F'\n&TopicCreate(%h)\n"
     "$u{'Title'} = 'Sales'\n" SHOW("&TopicUpdate(%u)") "%a = &TopicAttribs('Sales')\n" KEYS_OF_A
     "@t = &TopicAll('main')\nprint '[' . $err . ']' . \"\\n\"\n",
     "TRUE[]\nHidden,Title[]\n[Topics::fetchAllTitles() failed]\n"},
    {"delete",
     "$h{'Title'} = 'Sales'\n&TopicCreate(%h)\n" SHOW("&TopicDelete('')") SHOW("&TopicDelete('Sales')")
     SHOW("&TopicDelete('Sales')"),
     "[Must provide a topic name.]\nTRUE[]\n[Topics::deleteFromTitle() failed]\n"},
    {"attribs_empties_the_array_first_and_the_assoc_after_the_test",
     MARKED_A "%a = &TopicAttribs('')\n" COUNT_A MARKED_A "%a = &TopicAttribs('Absent')\n" COUNT_A,
     "01[Topics::TopicTitle required for command]\n00[Topics::retrieveFromTitle() failed]\n"},
    {"all_lists_hidden_topics_in_title_order",
     "$h{'SiteName'} = 'main'\n$h{'Hidden'} = 'T'\n$h{'Title'} = 'beta'\n&TopicCreate(%h)\n"
     "$h{'Hidden'} = 'F'\n$h{'Title'} = 'Alpha'\n&TopicCreate(%h)\n"
     "@t = &TopicAll('MAIN')\nprint join(',', @t) . '[' . $err . ']' . \"\\n\"\n",
     "Alpha,beta[]\n"},
    {"all_tests_the_site_before_emptying",
     "$t[0] = 'kept'\n@t = &TopicAll('')\nprint $t[0] . '[' . $err . ']' . \"\\n\"\n"
     "@t = &TopicAll('none')\n$n = @t\nprint $n . '[' . $err . ']' . \"\\n\"\n",
     "kept[Must provide a site name.]\n0[Topics::fetchAllTitles() failed]\n"},
    {"all_logo_leaves_out_hidden_topics",
     "$h{'SiteName'} = 'main'\n$h{'Hidden'} = 'T'\n$h{'Title'} = 'beta'\n$h{'URLLogo'} = 'b.gif'\n&TopicCreate(%h)\n"
     "$h{'Hidden'} = 'F'\n$h{'Title'} = 'Alpha'\n$h{'URLLogo'} = 'a.gif'\n&TopicCreate(%h)\n"
     "$h{'Title'} = 'gamma'\nundef($h{'URLLogo'})\n&TopicCreate(%h)\n"
     "%a = &TopicAllLogo('main')\n" KEYS_OF_A "print $a{'Alpha'} . \"\\n\"\n"
     "$a{'old'} = 'kept'\n%a = &TopicAllLogo('')\nprint $a{'old'} . '[' . $err . ']' . \"\\n\"\n"
     "%a = &TopicAllLogo('none')\n" KEYS_OF_A,
     "Alpha,gamma[]\na.gif\nkept[Must provide a site name.]\n[Topics::fetchAllTopicsAndLogoNotHidden() failed]\n"},
};

// Create answers TRUE, not the new id, so the programs rely on the first responder being 1.
// RespondBySite maps ids to addresses, hence $r{'1'} is info. An empty site selects the whole
// table, giving 1,2; OTHER matches other and gives 2. Failure texts differ by path: an unknown
// site reports getAllIDTextBySite, an empty site on an empty table fetchAllRespond. RespondByList
// compares its argument with Site: main finds responder 1, sales, the List value, finds none. The
// update case reads the row into %a, drops List and writes it back, so List is gone from the keys.
inline const WcpProgramCase kRespondPrograms[] = {
    {"create_gives_true_and_lists",
     "$h{'EmailAddr'} = 'info'\n$h{'DocTitle'} = 'Welcome'\n$h{'Site'} = 'main'\n" SHOW("&RespondCreate(%h)")
     "@a = &RespondAll()\nprint join(',', @a) . '[' . $err . ']' . \"\\n\"\n"
     "%r = &RespondBySite('main')\nprint $r{'1'} . '[' . $err . ']' . \"\\n\"\n",
     "TRUE[]\n1[]\ninfo[]\n"},
    {"create_needs_address_and_document",
     "$h{'EmailAddr'} = 'info'\n" SHOW("&RespondCreate(%h)") "@a = &RespondAll()\nprint '[' . $err . ']' . \"\\n\"\n",
     "[aRespond::createNew() failed: the 'DocTitle' element is empty.]\n[aRespond::fetchAllRespondIDs() failed]\n"},
    {"update_needs_its_id_and_empties_what_the_assoc_lacks",
     "$h{'EmailAddr'} = 'info'\n$h{'DocTitle'} = 'Welcome'\n$h{'List'} = 'sales'\n&RespondCreate(%h)\n"
     SHOW("&RespondUpdate(%h)") "%a = &RespondAttribs('1')\nundef($a{'List'})\n" SHOW("&RespondUpdate(%a)")
     "%a = &RespondAttribs('1')\n" KEYS_OF_A "$u{'RespondID'} = '9'\n" SHOW("&RespondUpdate(%u)"),
     "[Array: %h must contain a 'RespondID' element.]\nTRUE[]\nDocTitle,EmailAddr,RespondID[]\n"
     "[aRespond::retrieveFromRespondID() failed]\n"},
    {"delete",
     "$h{'EmailAddr'} = 'info'\n$h{'DocTitle'} = 'Welcome'\n&RespondCreate(%h)\n" SHOW("&RespondDelete('')")
     SHOW("&RespondDelete('1')") SHOW("&RespondDelete('1')"),
     "[Must provide a file RespondID.]\nTRUE[]\n[aRespond::deleteFromRespondID() failed]\n"},
    {"attribs_empties_target_and_array_first",
     MARKED_A "%a = &RespondAttribs('')\n" COUNT_A MARKED_A "%a = &RespondAttribs('4')\n" COUNT_A,
     "00[Must provide a RespondID.]\n00[aRespond::retrieveFromRespondID() failed]\n"},
    {"by_site_of_nothing_lists_every_responder",
     "$h{'EmailAddr'} = 'info'\n$h{'DocTitle'} = 'W'\n$h{'Site'} = 'main'\n&RespondCreate(%h)\n"
     "$h{'EmailAddr'} = 'help'\n$h{'Site'} = 'other'\n&RespondCreate(%h)\n"
     "%a = &RespondBySite('')\n" KEYS_OF_A "%a = &RespondBySite('OTHER')\n" KEYS_OF_A
     MARKED_A "%a = &RespondBySite('none')\n" COUNT_A,
     "1,2[]\n2[]\n00[aRespond::getAllIDTextBySite() failed]\n"},
    {"by_site_of_an_empty_table", MARKED_A "%a = &RespondBySite('')\n" COUNT_A,
     "00[aRespond::fetchAllRespond() failed]\n"},
    {"by_list_selects_by_site",
     "$h{'EmailAddr'} = 'info'\n$h{'DocTitle'} = 'W'\n$h{'Site'} = 'main'\n$h{'List'} = 'sales'\n&RespondCreate(%h)\n"
     "%a = &RespondByList('main')\n" KEYS_OF_A "%a = &RespondByList('sales')\nprint '[' . $err . ']' . \"\\n\"\n"
     MARKED_A "%a = &RespondByList('')\n" COUNT_A,
     "1[]\n[aRespond::getAllIDTextByList() failed]\n00[Must provide a title.]\n"},
};

// Create returns the new id and ignores a given PhraseID: 77 still yields 1, then 2. Leading zeros
// are dropped when an id is looked up, so 0001 reads phrase 1 and 001 deletes it. Eleven phrases
// show number order, since text order would put 10 and 11 before 2. PhraseAll and PhraseAllText
// test the site before clearing (11), then clear one target each, which takes the unrefreshed
// markers to 01 and 00. PhraseFromContext and PhraseFromAppliesTo clear @a first and test the site
// before their other argument. A context of all lists is plain text, so a query for support does
// not match it.
inline const WcpProgramCase kPhrasePrograms[] = {
    {"create_gives_the_new_id",
     "$h{'Phrase'} = 'unsubscribe'\n$h{'Context'} = 'sales'\n$h{'DocTitle'} = 'reject'\n$h{'AppliesTo'} = 'body'\n"
     "$h{'Site'} = 'main'\n$h{'PhraseID'} = '77'\n" SHOW("&PhraseCreate(%h)") SHOW("&PhraseCreate(%h)")
     "undef($h{'AppliesTo'})\n" SHOW("&PhraseCreate(%h)") "@a = &PhraseAll('main')\nprint join(',', @a) . \"\\n\"\n",
     "1[]\n2[]\n[aPhrase::createNew() failed: the 'AppliesTo' element is empty.]\n1,2\n"},
    {"ids_are_unpadded",
     "$h{'Phrase'} = 'p'\n$h{'Context'} = 'sales'\n$h{'DocTitle'} = 'reject'\n$h{'AppliesTo'} = 'body'\n"
     "$h{'Site'} = 'main'\n&PhraseCreate(%h)\n%a = &PhraseAttribs('0001')\nprint $a{'PhraseID'} . '[' . $err . ']' . \"\\n\"\n"
     SHOW("&PhraseDelete('')") SHOW("&PhraseDelete('001')") SHOW("&PhraseDelete('1')"),
     "1[]\n[Must provide a phrase ID.]\nTRUE[]\n[aPhrase::deleteFromPhraseID() failed]\n"},
    {"update_needs_its_id_and_empties_what_the_assoc_lacks",
     "$h{'Phrase'} = 'p'\n$h{'Context'} = 'sales'\n$h{'DocTitle'} = 'reject'\n$h{'AppliesTo'} = 'body'\n"
     "$h{'Site'} = 'main'\n$h{'Notify'} = 'owner@x'\n&PhraseCreate(%h)\n$u{'Phrase'} = 'p'\n" SHOW("&PhraseUpdate(%u)")
     "%a = &PhraseAttribs('1')\nundef($a{'Notify'})\n$a{'PhraseID'} = '01'\n" SHOW("&PhraseUpdate(%a)")
     "%a = &PhraseAttribs('1')\n" KEYS_OF_A "$u{'PhraseID'} = '5'\n" SHOW("&PhraseUpdate(%u)"),
     "[Array: %u must contain a 'PhraseID' element.]\nTRUE[]\nAppliesTo,Context,DocTitle,Phrase,PhraseID,Site[]\n"
     "[aPhrase::retrieveFromPhraseID() failed]\n"},
    {"attribs_empties_target_and_array_first",
     MARKED_A "%a = &PhraseAttribs('')\n" COUNT_A MARKED_A "%a = &PhraseAttribs('3')\n" COUNT_A,
     "00[Must provide a phrase ID.]\n00[aPhrase::retrieveFromPhraseID() failed]\n"},
    {"all_ids_in_number_order",
     "$h{'Phrase'} = 'p'\n$h{'Context'} = 'sales'\n$h{'DocTitle'} = 'reject'\n$h{'AppliesTo'} = 'body'\n"
     "$h{'Site'} = 'main'\n" + repeated("&PhraseCreate(%h)\n", 11) +
         "@a = &PhraseAll('MAIN')\nprint join(',', @a) . '[' . $err . ']' . \"\\n\"\n",
     "1,2,3,4,5,6,7,8,9,10,11[]\n"},
    {"all_and_all_text_test_the_site_before_emptying",
     MARKED_A "@a = &PhraseAll('')\n" COUNT_A MARKED_A "%a = &PhraseAllText('')\n" COUNT_A
     "@a = &PhraseAll('main')\n" COUNT_A "%a = &PhraseAllText('main')\n" COUNT_A,
     "11[Must provide a site.]\n11[Must provide a Site.]\n01[aPhrase::fetchAllPhraseIDs() failed]\n"
     "00[aPhrase::fetchAllPhrases() failed]\n"},
    {"id_text_tests_context_then_site_before_emptying",
     MARKED_A "%a = &PhraseIDText('', '')\n" COUNT_A "%a = &PhraseIDText('sales', '')\n" COUNT_A
     "%a = &PhraseIDText('sales', 'main')\n" COUNT_A,
     "11[Must provide a context.]\n11[Must provide a site.]\n10[aPhrase::fetchAllPhraseIDsAndPhrases() failed]\n"},
    {"from_context_and_applies_to_empty_first_and_test_the_site_first",
     MARKED_A "@a = &PhraseFromContext('', '')\n" COUNT_A MARKED_A "@a = &PhraseFromContext('', 'main')\n" COUNT_A
     MARKED_A "@a = &PhraseFromAppliesTo('', '')\n" COUNT_A MARKED_A "@a = &PhraseFromAppliesTo('', 'main')\n" COUNT_A,
     "01[Must provide a site.]\n01[Must provide a context.]\n01[Must provide a site.]\n"
     "01[Must provide a applies-to.]\n"},
    {"queries_compare_whole_values",
     "$h{'Phrase'} = 'spam'\n$h{'DocTitle'} = 'reject'\n$h{'AppliesTo'} = 'subject'\n$h{'Site'} = 'main'\n"
     "$h{'Context'} = 'all lists'\n&PhraseCreate(%h)\n$h{'Context'} = 'sales'\n$h{'AppliesTo'} = 'body'\n"
     "$h{'Phrase'} = 'buy'\n&PhraseCreate(%h)\n"
     "@a = &PhraseFromContext('support', 'main')\nprint '[' . $err . ']' . \"\\n\"\n"
     "@a = &PhraseFromContext('Sales', 'main')\nprint join(',', @a) . '[' . $err . ']' . \"\\n\"\n"
     "@a = &PhraseFromAppliesTo('SUBJECT', 'main')\nprint join(',', @a) . '[' . $err . ']' . \"\\n\"\n"
     "%a = &PhraseIDText('all lists', 'main')\nprint $a{'1'} . '[' . $err . ']' . \"\\n\"\n"
     "%a = &PhraseAllText('main')\nprint $a{'1'} . $a{'2'} . '[' . $err . ']' . \"\\n\"\n",
     "[aPhrase::getAllFromContext() failed]\n2[]\n1[]\nspam[]\nspambuy[]\n"},
};

#undef SHOW
#undef KEYS_OF_A
#undef MARKED_A
#undef COUNT_A
