// WCP programs over the List built-ins with the exact output each gives on a
// database that holds the site Main with the topics A and B, the site Empty
// with the topic E, and no list. A session test can replay them over a
// connection.
#pragma once

#include "data_fixture.h"

// Prints the value, then $err in brackets.
#define SHOW(expr) "$v = " expr "\nprint $v . \"[\" . $err . \"]\\n\"\n"

// A list of a topic with Hidden set, as the web interface creates them.
#define LIST(name, topic, hidden) \
  "$c{'Name'} = '" name "'\n$c{'Topic'} = '" topic "'\n$c{'Hidden'} = '" hidden "'\n&ListCreate(%c)\n"

// Pairs a case name with WCP source and the text that source must print, the adjacent string
// literals merging into one program. SHOW ends its line with a newline while a bare print does
// not, so the expected text has \n only after a SHOW. LIST prints nothing and refills the same %c,
// so its three elements must be set every time. Entries leave lists behind, and all_in_name_order
// first expects a count of 0, so each program needs a newly prepared database. Elements planted
// beforehand, such as $l[5] = 'stale', show that assigning a result replaces the whole array, even
// when the call fails.
inline const WcpProgramCase kListPrograms[] = {
    {"create_with_a_capitalised_name",
     "$h{'Name'} = 'Sales-News'\n$h{'Topic'} = 'A'\n$h{'DescShort'} = 'Sales'\n" SHOW("&ListCreate(%h)")
     "%a = &ListAttribs('SALES-NEWS')\nprint $a{'Name'} . ',' . $a{'Topic'} . ',' . $a{'DescShort'} . '[' . $err . ']'",
     "TRUE[]\nsales-news,A,Sales[]"},
    {"create_without_topic_and_twice",
     "$h{'Name'} = 'x'\n" SHOW("&ListCreate(%h)") "$h{'Topic'} = 'A'\n" SHOW("&ListCreate(%h)")
     "$h{'Name'} = 'X'\n" SHOW("&ListCreate(%h)") SHOW("&ListCreate(%none)"),
     "[aList::VerifyFields() failed: the 'Topic' element is empty.]\nTRUE[]\n[aList::createNew() failed]\n"
     "[aList::VerifyFields() failed: the 'Name' element is empty.]\n"},
    {"attribs_of_an_unknown_or_no_name",
     "$a{'old'} = '1'\n$a[0] = 'old'\n%a = &ListAttribs('nothere')\n$n = @a\n@k = keys(%a)\n$m = @k\n"
     "print $n . $m . '[' . $err . ']'\n%a = &ListAttribs('')\nprint '[' . $err . ']'",
     "00[aList::retrieveFromName() failed][Must provide a name.]"},
    {"update_with_only_name_and_topic_empties_the_rest",
     "$h{'Name'} = 'sales'\n$h{'Topic'} = 'A'\n$h{'DescShort'} = 'd'\n$h{'Security'} = 'closed'\n&ListCreate(%h)\n"
     "$u{'Name'} = 'SALES'\n$u{'Topic'} = 'B'\n" SHOW("&ListUpdate(%u)")
     "%a = &ListAttribs('sales')\nprint $a{'Name'} . ' ' . $a{'Topic'} . ' (' . $a{'DescShort'} . $a{'Security'} . ')[' . $err . ']'",
     "TRUE[]\nsales B ()[]"},
    {"update_needs_a_name_of_a_stored_list",
     "$u{'Topic'} = 'B'\n" SHOW("&ListUpdate(%u)") "$u{'Name'} = 'nothere'\n" SHOW("&ListUpdate(%u)"),
     "[Array: %u must contain a 'Name' element.]\n[aList::retrieveFromName() failed]\n"},
    {"moderated_is_empty_all_or_number",
     // A value the posting road does not act on is refused, and the stored
     // one stays; the three that work are taken.
     "$h{'Name'} = 'm'\n$h{'Topic'} = 'A'\n$h{'Moderated'} = 'T'\n" SHOW("&ListCreate(%h)")
     "$h{'Moderated'} = 'All'\n" SHOW("&ListCreate(%h)")
     "$h{'Moderated'} = 'all'\n" SHOW("&ListCreate(%h)")
     "%a = &ListAttribs('m')\n$a{'Moderated'} = 'yes'\n" SHOW("&ListUpdate(%a)")
     "%a = &ListAttribs('m')\nprint $a{'Moderated'} . \"\\n\"\n"
     "$a{'Moderated'} = 'number'\n" SHOW("&ListUpdate(%a)")
     "$a{'Moderated'} = ''\n" SHOW("&ListUpdate(%a)")
     "%a = &ListAttribs('m')\nprint '(' . $a{'Moderated'} . ')'",
     "[Moderated must be empty (not moderated), 'all' (every posting is held) or 'number' (postings of members who "
     "still need approvals are held), not 'T'.]\n"
     "[Moderated must be empty (not moderated), 'all' (every posting is held) or 'number' (postings of members who "
     "still need approvals are held), not 'All'.]\n"
     "TRUE[]\n"
     "[Moderated must be empty (not moderated), 'all' (every posting is held) or 'number' (postings of members who "
     "still need approvals are held), not 'yes'.]\n"
     "all\nTRUE[]\nTRUE[]\n()"},
    {"delete",
     LIST("sales", "A", "F") SHOW("&ListDelete('')") SHOW("&ListDelete('Sales')") SHOW("&ListDelete('sales')")
     "%a = &ListAttribs('sales')\nprint '[' . $err . ']'",
     "[Must provide a list name.]\nTRUE[]\n[aList::deleteFromName() failed]\n[aList::retrieveFromName() failed]"},
    {"all_in_name_order",
     "$l[5] = 'stale'\n@l = &ListAll()\n$n = @l\nprint $n . '[' . $err . ']'\n" LIST("b", "A", "F") LIST("c", "B", "F")
     LIST("a", "B", "F") "@l = &ListAll()\nprint join(',', @l) . '[' . $err . ']'",
     "0[aList::getAllLists() failed]a,b,c[]"},
    {"for_site_topic_by_topic",
     LIST("b1", "B", "F") LIST("a2", "A", "F") LIST("a1", "A", "T")
     "@l = &ListForSite('Main')\nprint join(',', @l) . '[' . $err . ']'\n"
     "@l = &ListForSite('')\n$n = @l\nprint $n . '[' . $err . ']'\n"
     "@l = &ListForSite('Nowhere')\nprint '[' . $err . ']'\n"
     "@l = &ListForSite('Empty')\n$n = @l\nprint $n . '[' . $err . ']'",
     "a1,a2,b1[]0[Must provide a site.][aList::getAllSite() failed]0[]"},
    {"hidden_lists_only_for_topic_all",
     LIST("shown", "A", "F") LIST("secret", "A", "T")
     "@l = &ListForTopic('A')\nprint join(',', @l) . '[' . $err . ']'\n"
     "@l = &ListForTopicAll('A')\nprint join(',', @l) . '[' . $err . ']'\n"
     "@l = &ListForTopic('')\nprint '[' . $err . ']'\n@l = &ListForTopic('B')\nprint '[' . $err . ']'",
     "shown[]secret,shown[][Must provide a topic.][aList::getAllTopic() failed]"},
    {"topic_logo_and_its_empty_topic_quirk",
     "$h{'Name'} = 'shown'\n$h{'Topic'} = 'A'\n$h{'Hidden'} = 'F'\n$h{'URLLogo'} = 's.png'\n&ListCreate(%h)\n"
     LIST("secret", "A", "T")
     "$g{'keep'} = '1'\n$g[0] = 'x'\n%g = &ListForTopicLogo('')\n$n = @g\nprint $n . $g{'keep'} . '[' . $err . ']'\n"
     "%g = &ListForTopicLogo('A')\n@k = keys(%g)\nprint join(',', @k) . '=' . $g{'shown'} . '[' . $err . ']'",
     "01[aList::setTopic() failed - must pass a string]shown=s.png[]"},
};

#undef SHOW
#undef LIST
