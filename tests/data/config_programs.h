// WCP programs over the Config built-ins with the exact output each gives on
// a database whose config table is empty. A session test can replay them
// over a connection.
#pragma once

#include "data_fixture.h"

// Prints the value, then $err in brackets.
#define SHOW(expr) "$v = " expr "\nprint $v . \"[\" . $err . \"]\\n\"\n"

// Each case pairs a name with a program and the exact text it prints, and its calls build on the
// rows written by earlier calls in the same program. SHOW puts the returned value before the
// bracketed $err, so a success reads "TRUE[]" and a failure, whose value is empty, starts with
// "[". &ConfigMultiUpdate reports differently: a refused key gets its message in the result assoc
// while $err stays empty. Thus "012[]" in multi_update means 0 failed keys (the old entry is gone
// too), then the stored values 1 and 2, then no error.
inline const WcpProgramCase kConfigPrograms[] = {
    {"create_then_attribs",
     "$h{'Key'} = 'Url'\n$h{'Value'} = 'http://x'\n" SHOW("&ConfigCreate(%h)")
     "%a = &ConfigAttribs('Url')\nprint $a{'Key'} . '=' . $a{'Value'} . '[' . $err . ']'",
     "TRUE[]\nUrl=http://x[]"},
    {"create_existing_fails_update_succeeds",
     "$h{'Key'} = 'Url'\n$h{'Value'} = 'one'\n&ConfigCreate(%h)\n$h{'Value'} = 'two'\n"
     SHOW("&ConfigCreate(%h)") SHOW("&ConfigUpdate(%h)")
     "%a = &ConfigAttribs('Url')\nprint $a{'Value'}",
     "[aConfig::createNew() failed]\nTRUE[]\ntwo"},
    {"create_without_key",
     "$h{'Value'} = 'v'\n" SHOW("&ConfigCreate(%h)") "@k = &ConfigAll()\nprint '[' . $err . ']'",
     "[aConfig::VerifyFields() failed: the 'Key' element is empty.]\n[aConfig::getAllKeys() failed]"},
    {"create_of_a_missing_assoc", SHOW("&ConfigCreate(%none)"), "[aConfig::VerifyFields() failed: the 'Key' element is empty.]\n"},
    {"forward_rule_checked",
     "$h{'Key'} = 'Forward'\n$h{'Value'} = '127.0.0.1 9'\n" SHOW("&ConfigUpdate(%h)")
     "$h{'Value'} = ''\n" SHOW("&ConfigUpdate(%h)"),
     "[aConfig::setAll() failed]\nTRUE[]\n"},
    // A retry schedule the server would cut short is refused by every
    // built-in that writes one, and the stored schedule stays.
    {"retry_schedule_checked",
     "$h{'Key'} = 'RetryTiming'\n$h{'Value'} = '1,1,2,2,4,8'\n" SHOW("&ConfigCreate(%h)")
     "$h{'Value'} = '10,60'\n" SHOW("&ConfigCreate(%h)")
     "$h{'Value'} = '10,5'\n" SHOW("&ConfigUpdate(%h)")
     "$s{'RetryTiming'} = '2000'\n%r = &ConfigMultiUpdate(%s)\nprint $r{'RetryTiming'} . '[' . $err . ']\n'\n"
     "%a = &ConfigAttribs('RetryTiming')\nprint $a{'Value'}",
     "[The retry timing rule '1,1,2,2,4,8' has entries that would not be used: 1,1,2,2,4. Each retry delay must "
     "be a number of minutes from 6 to 1440 (one day).]\n"
     "TRUE[]\n"
     "[The retry timing rule '10,5' has entries that would not be used: 5. Each retry delay must be a number of "
     "minutes from 6 to 1440 (one day).]\n"
     "The retry timing rule '2000' has entries that would not be used: 2000. Each retry delay must be a number of "
     "minutes from 6 to 1440 (one day).[]\n"
     "10,60"},
    {"update_needs_its_key",
     "$h{'Value'} = 'v'\n" SHOW("&ConfigUpdate(%h)") "$h{'Key'} = ''\n" SHOW("&ConfigUpdate(%h)"),
     "[Array: %h must contain a 'Key' element.]\n[Array: %h must contain a 'Key' element.]\n"},
    {"update_without_value_stores_empty",
     "$h{'Key'} = 'Url'\n$h{'Value'} = 'x'\n&ConfigUpdate(%h)\nundef($h{'Value'})\n" SHOW("&ConfigUpdate(%h)")
     "%a = &ConfigAttribs('Url')\n@k = keys(%a)\nprint join(',', @k)",
     "TRUE[]\nKey"},
    {"attribs_empties_target_and_array",
     "$a{'old'} = '1'\n$a[0] = 'old'\n%a = &ConfigAttribs('')\n$n = @a\n@k = keys(%a)\n$m = @k\n"
     "print $n . $m . '[' . $err . ']'\n%a = &ConfigAttribs('Absent')\nprint '[' . $err . ']'",
     "00[Must provide a key.][aConfig::retrieveFromKey() failed]"},
    {"all_in_key_order",
     "$h{'Key'} = 'b'\n&ConfigUpdate(%h)\n$h{'Key'} = 'A'\n&ConfigUpdate(%h)\n$h{'Key'} = 'c'\n&ConfigUpdate(%h)\n"
     "$k[7] = 'stale'\n@k = &ConfigAll()\nprint join(',', @k) . '[' . $err . ']'",
     "A,b,c[]"},
    {"delete",
     "$h{'Key'} = 'Url'\n&ConfigUpdate(%h)\n" SHOW("&ConfigDelete('')") SHOW("&ConfigDelete('Url')")
     SHOW("&ConfigDelete('Url')"),
     "[Must provide a Config key.]\nTRUE[]\n[aConfig::deleteFromKey() failed]\n"},
    {"all_attribs_keeps_the_array",
     "$h{'Key'} = 'Url'\n$h{'Value'} = 'u'\n&ConfigUpdate(%h)\n$a[0] = 'kept'\n%a = &ConfigAllAttribs()\n"
     "print $a{'Url'} . $a[0] . '[' . $err . ']'",
     "ukept[]"},
    {"all_attribs_of_an_empty_table", "%a = &ConfigAllAttribs()\nprint '[' . $err . ']'",
     "[aConfig::retrieveAllKeyValue() failed]"},
    {"multi_update",
     "$s{'b'} = '2'\n$s{'a'} = '1'\n$r{'old'} = 'x'\n%r = &ConfigMultiUpdate(%s)\n@k = keys(%r)\n$n = @k\n"
     "%c = &ConfigAllAttribs()\nprint $n . $c{'a'} . $c{'b'} . '[' . $err . ']'",
     "012[]"},
    {"multi_update_empty_source",
     "$r{'old'} = 'x'\n%r = &ConfigMultiUpdate(%none)\n@k = keys(%r)\n$n = @k\nprint $n . '[' . $err . ']'",
     "0[an empty associative array was given, it should instead be filled with key/value pairs]"},
    {"multi_update_same_assoc",
     "$s{'a'} = '1'\n%s = &ConfigMultiUpdate(%s)\nprint '[' . $err . ']'",
     "[an empty associative array was given, it should instead be filled with key/value pairs]"},
    {"multi_update_empty_key_fails_alone",
     "$s{''} = 'v'\n$s{'ok'} = 'y'\n%r = &ConfigMultiUpdate(%s)\nprint $r{''} . '|' . $r{'ok'} . '[' . $err . ']'",
     "unable to save, key: , value: v|[]"},
    {"success_removes_err",
     "$err = 'earlier'\n$h{'Key'} = 'k'\n&ConfigUpdate(%h)\nprint '[' . $err . ']'", "[]"},
    {"reload_leaves_err",
     "$err = 'earlier'\n" SHOW("&ConfigReload()"), "[earlier]\n"},
};

#undef SHOW
