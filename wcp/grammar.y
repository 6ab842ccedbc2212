// The grammar of the WCP script language. The program runs while it is parsed:
// every rule hands its right-hand-side elements to WCPYaccClass::reduce, which
// runs the rule's action at once. There is no syntax tree and no control flow.
// Element k of a rule (counting from 0) is $(k+1) here. Statements end at a
// line end or ";" or where the next one begins; an expression alone is a
// statement too (a built-in word called for its effect), its value dropped.
%require "3.8"
%language "c++"
%skeleton "lalr1.cc"
%define api.namespace {wcp_grammar}
%define api.parser.class {WcpParser}
%define api.value.type {WCPYaccStackElement}
%define parse.error verbose
%parse-param {WCPYaccClass& wcp}
%lex-param {WCPYaccClass& wcp}

%code requires {
#include "wcp/stack_element.h"
class WCPYaccClass;
}

%code {
#include "wcp/interpreter.h"

namespace wcp_grammar {
int yylex(WCPYaccStackElement* element, WCPYaccClass& wcp) { return wcp.nextLexeme(*element); }
}  // namespace wcp_grammar
}

// Token order is the order of WCPLexClass's name table: the lexer maps a name
// to its token number by position.
%token T_CarriageReturn "CarriageReturn"
%token T_COMMA ","
%token T_DOT "."
%token T_SEMICOLON ";"
%token T_PLUS "+"
%token T_ASSIGN "="
%token T_LPAREN "("
%token T_RPAREN ")"
%token T_LBRACE "{"
%token T_RBRACE "}"
%token T_LBRACKET "["
%token T_RBRACKET "]"
%token T_TRUE "TRUE"
%token T_FALSE "FALSE"
%token T_assert "assert"
%token T_eq "eq"
%token T_ne "ne"
%token T_print "print"
%token T_debugprint "debugprint"
%token T_keys "keys"
%token T_values "values"
%token T_undef "undef"
%token T_length "length"
%token T_join "join"
%token T_time "time"
%token T_chop "chop"
%token T_chr "chr"
%token T_ARRAY "@array"
%token T_ASSOC "%assoc"
%token T_VARIABLE "$variable"
%token T_NUMBER "Number"
%token T_STRINGstart2 "STRINGstart2"
%token T_STRINGstart "STRINGstart"
%token W_Assoc2String "&Assoc2String"
%token W_Array2String "&Array2String"
%token W_DisplayAssoc "&DisplayAssoc"
%token W_DisplayArray "&DisplayArray"
%token W_CookiePut "&CookiePut"
%token W_CookieGet "&CookieGet"
%token W_CookieClear "&CookieClear"
%token W_SetPriority "&SetPriority"
%token W_SetConcurrency "&SetConcurrency"
%token W_ConfigCreate "&ConfigCreate"
%token W_ConfigUpdate "&ConfigUpdate"
%token W_ConfigAttribs "&ConfigAttribs"
%token W_ConfigDelete "&ConfigDelete"
%token W_ConfigAll "&ConfigAll"
%token W_ConfigReload "&ConfigReload"
%token W_ConfigAllAttribs "&ConfigAllAttribs"
%token W_ConfigMultiUpdate "&ConfigMultiUpdate"
%token W_CountryCreate "&CountryCreate"
%token W_CountryUpdate "&CountryUpdate"
%token W_CountryAll "&CountryAll"
%token W_CountryEngNat "&CountryEngNat"
%token W_CountryAttribs "&CountryAttribs"
%token W_CountryAttNetCode "&CountryAttNetCode"
%token W_CountryPrimLang "&CountryPrimLang"
%token W_CountryLanguages "&CountryLanguages"
%token W_CountryDelete "&CountryDelete"
%token W_CountryLangList "&CountryLangList"
%token W_CountryLangListEngNat "&CountryLangListEngNat"
%token W_DocCreate "&DocCreate"
%token W_DocUpdate "&DocUpdate"
%token W_DocUpdateID "&DocUpdateID"
%token W_DocAll "&DocAll"
%token W_DocAllID "&DocAllID"
%token W_DocTitleNative "&DocTitleNative"
%token W_DocAttribs "&DocAttribs"
%token W_DocAttribsID "&DocAttribsID"
%token W_DocIDLangTitle "&DocIDLangTitle"
%token W_DocTitleType "&DocTitleType"
%token W_DocTitleTypeText "&DocTitleTypeText"
%token W_DocNTitleTypeText "&DocNTitleTypeText"
%token W_DocDelete "&DocDelete"
%token W_DocDeleteID "&DocDeleteID"
%token W_DocTypesAll "&DocTypesAll"
%token W_DocTypesAllDesc "&DocTypesAllDesc"
%token W_FileCreate "&FileCreate"
%token W_FileUpdate "&FileUpdate"
%token W_FileForList "&FileForList"
%token W_FileAttribs "&FileAttribs"
%token W_FileAll "&FileAll"
%token W_FileDelete "&FileDelete"
%token W_IdReset "&IdReset"
%token W_InMailCreate "&InMailCreate"
%token W_InMailUpdate "&InMailUpdate"
%token W_InMailAttribs "&InMailAttribs"
%token W_InMailDelete "&InMailDelete"
%token W_InMailAddrTo "&InMailAddrTo"
%token W_InMailStatus "&InMailStatus"
%token W_InMailType "&InMailType"
%token W_InMailList "&InMailList"
%token W_InMailSummary "&InMailSummary"
%token W_InMailSummaryList "&InMailSummaryList"
%token W_ListCreate "&ListCreate"
%token W_ListUpdate "&ListUpdate"
%token W_ListAttribs "&ListAttribs"
%token W_ListDelete "&ListDelete"
%token W_ListForTopic "&ListForTopic"
%token W_ListForTopicAll "&ListForTopicAll"
%token W_ListForSite "&ListForSite"
%token W_ListForTopicLogo "&ListForTopicLogo"
%token W_ListAll "&ListAll"
%token W_LogCreate "&LogCreate"
%token W_LogUpdate "&LogUpdate"
%token W_LogAttribs "&LogAttribs"
%token W_LogDelete "&LogDelete"
%token W_LogDeleteRange "&LogDeleteRange"
%token W_LogFromCreated "&LogFromCreated"
%token W_LogFromCreatedRange "&LogFromCreatedRange"
%token W_LogFromSource "&LogFromSource"
%token W_LogFromReferer "&LogFromReferer"
%token W_LogFromUser "&LogFromUser"
%token W_LogFromSite "&LogFromSite"
%token W_LogFromList "&LogFromList"
%token W_LogMinMax "&LogMinMax"
%token W_LogAll "&LogAll"
%token W_LogAllRange "&LogAllRange"
%token W_LogAllRangeText "&LogAllRangeText"
%token W_MemberCreate "&MemberCreate"
%token W_MemberBatchCreate "&MemberBatchCreate"
%token W_MemberUpdate "&MemberUpdate"
%token W_MemberAttribs "&MemberAttribs"
%token W_MemberEmailMulti "&MemberEmailMulti"
%token W_MemberAttNameList "&MemberAttNameList"
%token W_MemberAttEmailList "&MemberAttEmailList"
%token W_MemberDelete "&MemberDelete"
%token W_MemberUnsub "&MemberUnsub"
%token W_MemberDelAllList "&MemberDelAllList"
%token W_MemberDelNameList "&MemberDelNameList"
%token W_MemberDelEmailList "&MemberDelEmailList"
%token W_MemberAllNameEmail "&MemberAllNameEmail"
%token W_MemberAllNameID "&MemberAllNameID"
%token W_MemberAllEmailID "&MemberAllEmailID"
%token W_MemberLogin "&MemberLogin"
%token W_MemberFromList "&MemberFromList"
%token W_MemberFromListText "&MemberFromListText"
%token W_MemberWhatAdmin "&MemberWhatAdmin"
%token W_MemberWhoAdmin "&MemberWhoAdmin"
%token W_MemberWhoAdminText "&MemberWhoAdminText"
%token W_MemberSearchWildcard "&MemberSearchWildcard"
%token W_MemberSomeTextFiltered "&MemberSomeTextFiltered"
%token W_MemberSomeFromListText "&MemberSomeFromListText"
%token W_MemberSomeFromListStat "&MemberSomeFromListStat"
%token W_MemberSomeFromListSubtype "&MemberSomeFromListSubtype"
%token W_MemberGetAllEmailsFromListWithStatus "&MemberGetAllEmailsFromListWithStatus"
%token W_MemberGetAllEmailsFromListByStatus "&MemberGetAllEmailsFromListByStatus"
%token W_MemberGetNumber "&MemberGetNumber"
%token W_MemberWhatLists "&MemberWhatLists"
%token W_MemberCount "&MemberCount"
%token W_MemberCountBySubDate "&MemberCountBySubDate"
%token W_MemberCountByMemberType "&MemberCountByMemberType"
%token W_MemberCountBySubType "&MemberCountBySubType"
%token W_MemberDoMessagePurge "&MemberDoMessagePurge"
%token W_MemberDoMessagePurCount "&MemberDoMessagePurCount"
%token W_MemberDoCrossPostCount "&MemberDoCrossPostCount"
%token W_MemberDoCrossPurPostCount "&MemberDoCrossPurPostCount"
%token W_MemberFromExpireDate "&MemberFromExpireDate"
%token W_MessageCreate "&MessageCreate"
%token W_MessageUpdate "&MessageUpdate"
%token W_MessageAttribs "&MessageAttribs"
%token W_MessageDelete "&MessageDelete"
%token W_MessageFromList "&MessageFromList"
%token W_MessageFromStatus "&MessageFromStatus"
%token W_MessageFetchSome "&MessageFetchSome"
%token W_MessageFetchSomeText "&MessageFetchSomeText"
%token W_MessageDates "&MessageDates"
%token W_MessageNext "&MessageNext"
%token W_MessagePrevious "&MessagePrevious"
%token W_MessageNextText "&MessageNextText"
%token W_MessagePreviousText "&MessagePreviousText"
%token W_MessageFetchAroundText "&MessageFetchAroundText"
%token W_MessageFromDate "&MessageFromDate"
%token W_MessageSearch "&MessageSearch"
%token W_MessageSearchText "&MessageSearchText"
%token W_MessageDescripts "&MessageDescripts"
%token W_ModerateCreate "&ModerateCreate"
%token W_ModerateUpdate "&ModerateUpdate"
%token W_ModerateAttribs "&ModerateAttribs"
%token W_ModerateDelete "&ModerateDelete"
%token W_ModerateApprove "&ModerateApprove"
%token W_ModerateReject "&ModerateReject"
%token W_ModerateAllText "&ModerateAllText"
%token W_ModerateAll "&ModerateAll"
%token W_OutMailCreate "&OutMailCreate"
%token W_OutMailUpdate "&OutMailUpdate"
%token W_OutMailAttribs "&OutMailAttribs"
%token W_OutMailDelete "&OutMailDelete"
%token W_OutMailStatus "&OutMailStatus"
%token W_OutMailType "&OutMailType"
%token W_OutMailList "&OutMailList"
%token W_OutMailAll "&OutMailAll"
%token W_OutMailSummary "&OutMailSummary"
%token W_OutMailSummaryList "&OutMailSummaryList"
%token W_OutMailSummaryType "&OutMailSummaryType"
%token W_OutMailSummaryStatus "&OutMailSummaryStatus"
%token W_OutMailSummaryListType "&OutMailSummaryListType"
%token W_OutMailSummaryStatusType "&OutMailSummaryStatusType"
%token W_OutMailSummaryStatusListType "&OutMailSummaryStatusListType"
%token W_PeopleCreate "&PeopleCreate"
%token W_PeopleUpdate "&PeopleUpdate"
%token W_PeopleAttribs "&PeopleAttribs"
%token W_PeopleDelete "&PeopleDelete"
%token W_PeopleAll "&PeopleAll"
%token W_PeopleNameEmail "&PeopleNameEmail"
%token W_PhraseCreate "&PhraseCreate"
%token W_PhraseUpdate "&PhraseUpdate"
%token W_PhraseAttribs "&PhraseAttribs"
%token W_PhraseDelete "&PhraseDelete"
%token W_PhraseAll "&PhraseAll"
%token W_PhraseAllText "&PhraseAllText"
%token W_PhraseIDText "&PhraseIDText"
%token W_PhraseFromContext "&PhraseFromContext"
%token W_PhraseFromAppliesTo "&PhraseFromAppliesTo"
%token W_RespondCreate "&RespondCreate"
%token W_RespondUpdate "&RespondUpdate"
%token W_RespondAttribs "&RespondAttribs"
%token W_RespondDelete "&RespondDelete"
%token W_RespondAll "&RespondAll"
%token W_RespondBySite "&RespondBySite"
%token W_RespondByList "&RespondByList"
%token W_SiteCreate "&SiteCreate"
%token W_SiteUpdate "&SiteUpdate"
%token W_SiteAttribs "&SiteAttribs"
%token W_SiteForHostname "&SiteForHostname"
%token W_SiteDelete "&SiteDelete"
%token W_SiteAll "&SiteAll"
%token W_StatsAll "&StatsAll"
%token W_StatsMailSend "&StatsMailSend"
%token W_FirstTcpip "&FirstTcpip"
%token W_GetVersion "&GetVersion"
%token W_TopicCreate "&TopicCreate"
%token W_TopicDelete "&TopicDelete"
%token W_TopicUpdate "&TopicUpdate"
%token W_TopicAll "&TopicAll"
%token W_TopicAttribs "&TopicAttribs"
%token W_TopicAllLogo "&TopicAllLogo"
%token T_STRINGliteral "STRINGliteral"
%token T_STRINGend "STRINGend"
%token T_STRINGliteral2 "STRINGliteral2"
%token T_STRINGend2 "STRINGend2"
%token T_INVALID "invalid"

%left "."

%%

program: %empty
    {} ;
program: program statement
    {} ;
program: program ";"
    {} ;
statement: expr
    {} ;
statement: error
    { if (wcp.SyntaxErrorRule()) YYABORT; } ;
statement: T_INVALID
    { $$ = wcp.reduce(&WCPYaccClass::ExprErrorBadChar, {&$1}); } ;
statement: "CarriageReturn"
    { $$ = wcp.reduce(&WCPYaccClass::CarriageReturnCount, {&$1}); } ;
statement: "@array" "=" "keys" "(" "%assoc" ")"
    { $$ = wcp.reduce(&WCPYaccClass::CmdKeys, {&$1, &$2, &$3, &$4, &$5, &$6}); } ;
statement: "@array" "=" "values" "(" "%assoc" ")"
    { $$ = wcp.reduce(&WCPYaccClass::CmdValues, {&$1, &$2, &$3, &$4, &$5, &$6}); } ;
statement: "print" "(" expr ")"
    { $$ = wcp.reduce(&WCPYaccClass::CmdPrint, {&$1, &$2, &$3, &$4}); } ;
statement: "debugprint" "(" expr ")"
    { $$ = wcp.reduce(&WCPYaccClass::CmdDebugPrint, {&$1, &$2, &$3, &$4}); } ;
statement: "print" expr
    { $$ = wcp.reduce(&WCPYaccClass::PrintNoParen, {&$1, &$2}); } ;
statement: "chop" "(" "$variable" ")"
    { $$ = wcp.reduce(&WCPYaccClass::ChopVariable, {&$1, &$2, &$3, &$4}); } ;
statement: "chop" "(" "@array" ")"
    { $$ = wcp.reduce(&WCPYaccClass::ChopArray, {&$1, &$2, &$3, &$4}); } ;
statement: "undef" "(" "$variable" ")"
    { $$ = wcp.reduce(&WCPYaccClass::UndefVariable, {&$1, &$2, &$3, &$4}); } ;
statement: "undef" "(" "$variable" "[" "Number" "]" ")"
    { $$ = wcp.reduce(&WCPYaccClass::UndefArrayItem, {&$1, &$2, &$3, &$4, &$5, &$6, &$7}); } ;
statement: "undef" "(" "$variable" "{" expr "}" ")"
    { $$ = wcp.reduce(&WCPYaccClass::UndefAssocItem, {&$1, &$2, &$3, &$4, &$5, &$6, &$7}); } ;
statement: "undef" "(" "@array" ")"
    { $$ = wcp.reduce(&WCPYaccClass::UndefArray, {&$1, &$2, &$3, &$4}); } ;
statement: "undef" "(" "%assoc" ")"
    { $$ = wcp.reduce(&WCPYaccClass::UndefAssoc, {&$1, &$2, &$3, &$4}); } ;
statement: "$variable" "=" expr
    { $$ = wcp.reduce(&WCPYaccClass::VariableAssign, {&$1, &$2, &$3}); } ;
statement: "$variable" "[" "Number" "]" "=" expr
    { $$ = wcp.reduce(&WCPYaccClass::ArrayAssign, {&$1, &$2, &$3, &$4, &$5, &$6}); } ;
statement: "$variable" "{" expr "}" "=" expr
    { $$ = wcp.reduce(&WCPYaccClass::AssocAssign, {&$1, &$2, &$3, &$4, &$5, &$6}); } ;
statement: "$variable" "=" "@array"
    { $$ = wcp.reduce(&WCPYaccClass::ArrayElements, {&$1, &$2, &$3}); } ;
statement: "assert" "(" expr "eq" expr ")"
    { $$ = wcp.reduce(&WCPYaccClass::CmdAssert, {&$1, &$2, &$3, &$4, &$5, &$6}); } ;
statement: "assert" "(" expr "ne" expr ")"
    { $$ = wcp.reduce(&WCPYaccClass::CmdNegAssert, {&$1, &$2, &$3, &$4, &$5, &$6}); } ;
expr: "&Assoc2String" "(" "%assoc" ")"
    { $$ = wcp.reduce(&WCPYaccClass::Assoc2String, {&$1, &$2, &$3, &$4}); } ;
expr: "&Array2String" "(" "@array" ")"
    { $$ = wcp.reduce(&WCPYaccClass::Array2String, {&$1, &$2, &$3, &$4}); } ;
expr: "&DisplayAssoc" "(" "%assoc" ")"
    { $$ = wcp.reduce(&WCPYaccClass::DisplayAssoc, {&$1, &$2, &$3, &$4}); } ;
expr: "&DisplayArray" "(" "@array" ")"
    { $$ = wcp.reduce(&WCPYaccClass::DisplayArray, {&$1, &$2, &$3, &$4}); } ;
expr: "&CookiePut" "(" expr "," expr ")"
    { $$ = wcp.reduce(&WCPYaccClass::CmdCookiePut, {&$1, &$2, &$3, &$4, &$5, &$6}); } ;
expr: "&CookieGet" "(" expr ")"
    { $$ = wcp.reduce(&WCPYaccClass::CmdCookieGet, {&$1, &$2, &$3, &$4}); } ;
expr: "&CookieClear" "(" expr ")"
    { $$ = wcp.reduce(&WCPYaccClass::CmdCookieClear, {&$1, &$2, &$3, &$4}); } ;
expr: "&SetPriority" "(" expr ")"
    { $$ = wcp.reduce(&WCPYaccClass::CmdSetPriority, {&$1, &$2, &$3, &$4}); } ;
expr: "&SetConcurrency" "(" expr ")"
    { $$ = wcp.reduce(&WCPYaccClass::CmdSetConcurrency, {&$1, &$2, &$3, &$4}); } ;
expr: "&ConfigCreate" "(" "%assoc" ")"
    { $$ = wcp.reduce(&WCPYaccClass::ConfigCreate, {&$1, &$2, &$3, &$4}); } ;
expr: "&ConfigUpdate" "(" "%assoc" ")"
    { $$ = wcp.reduce(&WCPYaccClass::ConfigUpdate, {&$1, &$2, &$3, &$4}); } ;
statement: "%assoc" "=" "&ConfigAttribs" "(" expr ")"
    { $$ = wcp.reduce(&WCPYaccClass::ConfigAttribs, {&$1, &$2, &$3, &$4, &$5, &$6}); } ;
expr: "&ConfigDelete" "(" expr ")"
    { $$ = wcp.reduce(&WCPYaccClass::ConfigDelete, {&$1, &$2, &$3, &$4}); } ;
statement: "@array" "=" "&ConfigAll" "(" ")"
    { $$ = wcp.reduce(&WCPYaccClass::ConfigAll, {&$1, &$2, &$3, &$4, &$5}); } ;
expr: "&ConfigReload" "(" ")"
    { $$ = wcp.reduce(&WCPYaccClass::CmdConfigReload, {&$1, &$2, &$3}); } ;
statement: "%assoc" "=" "&ConfigAllAttribs" "(" ")"
    { $$ = wcp.reduce(&WCPYaccClass::CmdConfigAllAttribs, {&$1, &$2, &$3, &$4, &$5}); } ;
statement: "%assoc" "=" "&ConfigMultiUpdate" "(" "%assoc" ")"
    { $$ = wcp.reduce(&WCPYaccClass::CmdConfigMultiUpdate, {&$1, &$2, &$3, &$4, &$5, &$6}); } ;
expr: "&CountryCreate" "(" "%assoc" ")"
    { $$ = wcp.reduce(&WCPYaccClass::CountryCreate, {&$1, &$2, &$3, &$4}); } ;
expr: "&CountryUpdate" "(" "%assoc" ")"
    { $$ = wcp.reduce(&WCPYaccClass::CountryUpdate, {&$1, &$2, &$3, &$4}); } ;
statement: "@array" "=" "&CountryAll" "(" ")"
    { $$ = wcp.reduce(&WCPYaccClass::CountryAll, {&$1, &$2, &$3, &$4, &$5}); } ;
statement: "%assoc" "=" "&CountryEngNat" "(" ")"
    { $$ = wcp.reduce(&WCPYaccClass::CountryEngNat, {&$1, &$2, &$3, &$4, &$5}); } ;
statement: "%assoc" "=" "&CountryAttribs" "(" expr ")"
    { $$ = wcp.reduce(&WCPYaccClass::CountryAttribs, {&$1, &$2, &$3, &$4, &$5, &$6}); } ;
statement: "%assoc" "=" "&CountryAttNetCode" "(" expr ")"
    { $$ = wcp.reduce(&WCPYaccClass::CountryAttNetCode, {&$1, &$2, &$3, &$4, &$5, &$6}); } ;
expr: "&CountryPrimLang" "(" expr ")"
    { $$ = wcp.reduce(&WCPYaccClass::CountryPrimLang, {&$1, &$2, &$3, &$4}); } ;
statement: "@array" "=" "&CountryLanguages" "(" expr ")"
    { $$ = wcp.reduce(&WCPYaccClass::CountryLanguages, {&$1, &$2, &$3, &$4, &$5, &$6}); } ;
expr: "&CountryDelete" "(" expr ")"
    { $$ = wcp.reduce(&WCPYaccClass::CountryDelete, {&$1, &$2, &$3, &$4}); } ;
statement: "@array" "=" "&CountryLangList" "(" ")"
    { $$ = wcp.reduce(&WCPYaccClass::CountryLangList, {&$1, &$2, &$3, &$4, &$5}); } ;
statement: "%assoc" "=" "&CountryLangListEngNat" "(" ")"
    { $$ = wcp.reduce(&WCPYaccClass::CountryLangListEngNat, {&$1, &$2, &$3, &$4, &$5}); } ;
expr: "&DocCreate" "(" "%assoc" ")"
    { $$ = wcp.reduce(&WCPYaccClass::DocCreate, {&$1, &$2, &$3, &$4}); } ;
expr: "&DocUpdate" "(" "%assoc" ")"
    { $$ = wcp.reduce(&WCPYaccClass::DocUpdate, {&$1, &$2, &$3, &$4}); } ;
expr: "&DocUpdateID" "(" "%assoc" ")"
    { $$ = wcp.reduce(&WCPYaccClass::DocUpdateID, {&$1, &$2, &$3, &$4}); } ;
statement: "@array" "=" "&DocAll" "(" expr ")"
    { $$ = wcp.reduce(&WCPYaccClass::DocAll, {&$1, &$2, &$3, &$4, &$5, &$6}); } ;
statement: "@array" "=" "&DocAllID" "(" expr ")"
    { $$ = wcp.reduce(&WCPYaccClass::DocAllID, {&$1, &$2, &$3, &$4, &$5, &$6}); } ;
statement: "%assoc" "=" "&DocTitleNative" "(" expr ")"
    { $$ = wcp.reduce(&WCPYaccClass::DocTitleNative, {&$1, &$2, &$3, &$4, &$5, &$6}); } ;
statement: "%assoc" "=" "&DocAttribs" "(" expr "," expr ")"
    { $$ = wcp.reduce(&WCPYaccClass::DocAttribs, {&$1, &$2, &$3, &$4, &$5, &$6, &$7, &$8}); } ;
statement: "%assoc" "=" "&DocAttribsID" "(" expr ")"
    { $$ = wcp.reduce(&WCPYaccClass::DocAttribsID, {&$1, &$2, &$3, &$4, &$5, &$6}); } ;
statement: "%assoc" "=" "&DocIDLangTitle" "(" expr ")"
    { $$ = wcp.reduce(&WCPYaccClass::DocIDLangTitle, {&$1, &$2, &$3, &$4, &$5, &$6}); } ;
statement: "@array" "=" "&DocTitleType" "(" expr "," expr ")"
    { $$ = wcp.reduce(&WCPYaccClass::DocTitleType, {&$1, &$2, &$3, &$4, &$5, &$6, &$7, &$8}); } ;
statement: "%assoc" "=" "&DocTitleTypeText" "(" expr "," expr ")"
    { $$ = wcp.reduce(&WCPYaccClass::DocTitleTypeText, {&$1, &$2, &$3, &$4, &$5, &$6, &$7, &$8}); } ;
statement: "%assoc" "=" "&DocNTitleTypeText" "(" expr "," expr ")"
    { $$ = wcp.reduce(&WCPYaccClass::DocNTitleTypeText, {&$1, &$2, &$3, &$4, &$5, &$6, &$7, &$8}); } ;
expr: "&DocDelete" "(" expr "," expr ")"
    { $$ = wcp.reduce(&WCPYaccClass::DocDelete, {&$1, &$2, &$3, &$4, &$5, &$6}); } ;
expr: "&DocDeleteID" "(" expr ")"
    { $$ = wcp.reduce(&WCPYaccClass::DocDeleteID, {&$1, &$2, &$3, &$4}); } ;
statement: "@array" "=" "&DocTypesAll" "(" ")"
    { $$ = wcp.reduce(&WCPYaccClass::DocTypesAll, {&$1, &$2, &$3, &$4, &$5}); } ;
statement: "%assoc" "=" "&DocTypesAllDesc" "(" ")"
    { $$ = wcp.reduce(&WCPYaccClass::DocTypesAllDesc, {&$1, &$2, &$3, &$4, &$5}); } ;
expr: "&FileCreate" "(" "%assoc" ")"
    { $$ = wcp.reduce(&WCPYaccClass::FileCreate, {&$1, &$2, &$3, &$4}); } ;
expr: "&FileUpdate" "(" "%assoc" ")"
    { $$ = wcp.reduce(&WCPYaccClass::FileUpdate, {&$1, &$2, &$3, &$4}); } ;
statement: "@array" "=" "&FileForList" "(" expr ")"
    { $$ = wcp.reduce(&WCPYaccClass::FileForList, {&$1, &$2, &$3, &$4, &$5, &$6}); } ;
statement: "%assoc" "=" "&FileAttribs" "(" expr ")"
    { $$ = wcp.reduce(&WCPYaccClass::FileAttribs, {&$1, &$2, &$3, &$4, &$5, &$6}); } ;
statement: "@array" "=" "&FileAll" "(" ")"
    { $$ = wcp.reduce(&WCPYaccClass::FileAll, {&$1, &$2, &$3, &$4, &$5}); } ;
expr: "&FileDelete" "(" expr ")"
    { $$ = wcp.reduce(&WCPYaccClass::FileDelete, {&$1, &$2, &$3, &$4}); } ;
expr: "&IdReset" "(" ")"
    { $$ = wcp.reduce(&WCPYaccClass::CmdIdReset, {&$1, &$2, &$3}); } ;
expr: "&InMailCreate" "(" "%assoc" ")"
    { $$ = wcp.reduce(&WCPYaccClass::InMailCreate, {&$1, &$2, &$3, &$4}); } ;
expr: "&InMailUpdate" "(" "%assoc" ")"
    { $$ = wcp.reduce(&WCPYaccClass::InMailUpdate, {&$1, &$2, &$3, &$4}); } ;
statement: "%assoc" "=" "&InMailAttribs" "(" expr ")"
    { $$ = wcp.reduce(&WCPYaccClass::InMailAttribs, {&$1, &$2, &$3, &$4, &$5, &$6}); } ;
expr: "&InMailDelete" "(" expr ")"
    { $$ = wcp.reduce(&WCPYaccClass::InMailDelete, {&$1, &$2, &$3, &$4}); } ;
expr: "&InMailAddrTo" "(" ")"
    { $$ = wcp.reduce(&WCPYaccClass::InMailAddrTo, {&$1, &$2, &$3}); } ;
statement: "@array" "=" "&InMailStatus" "(" expr ")"
    { $$ = wcp.reduce(&WCPYaccClass::InMailStatus, {&$1, &$2, &$3, &$4, &$5, &$6}); } ;
statement: "@array" "=" "&InMailType" "(" expr ")"
    { $$ = wcp.reduce(&WCPYaccClass::InMailType, {&$1, &$2, &$3, &$4, &$5, &$6}); } ;
statement: "@array" "=" "&InMailList" "(" expr ")"
    { $$ = wcp.reduce(&WCPYaccClass::InMailList, {&$1, &$2, &$3, &$4, &$5, &$6}); } ;
statement: "%assoc" "=" "&InMailSummary" "(" expr ")"
    { $$ = wcp.reduce(&WCPYaccClass::InMailSummary, {&$1, &$2, &$3, &$4, &$5, &$6}); } ;
statement: "%assoc" "=" "&InMailSummaryList" "(" expr "," expr ")"
    { $$ = wcp.reduce(&WCPYaccClass::InMailSummaryList, {&$1, &$2, &$3, &$4, &$5, &$6, &$7, &$8}); } ;
expr: "&ListCreate" "(" "%assoc" ")"
    { $$ = wcp.reduce(&WCPYaccClass::ListCreate, {&$1, &$2, &$3, &$4}); } ;
expr: "&ListUpdate" "(" "%assoc" ")"
    { $$ = wcp.reduce(&WCPYaccClass::ListUpdate, {&$1, &$2, &$3, &$4}); } ;
statement: "%assoc" "=" "&ListAttribs" "(" expr ")"
    { $$ = wcp.reduce(&WCPYaccClass::ListAttribs, {&$1, &$2, &$3, &$4, &$5, &$6}); } ;
expr: "&ListDelete" "(" expr ")"
    { $$ = wcp.reduce(&WCPYaccClass::ListDelete, {&$1, &$2, &$3, &$4}); } ;
statement: "@array" "=" "&ListForTopic" "(" expr ")"
    { $$ = wcp.reduce(&WCPYaccClass::ListForTopic, {&$1, &$2, &$3, &$4, &$5, &$6}); } ;
statement: "@array" "=" "&ListForTopicAll" "(" expr ")"
    { $$ = wcp.reduce(&WCPYaccClass::ListForTopicAll, {&$1, &$2, &$3, &$4, &$5, &$6}); } ;
statement: "@array" "=" "&ListForSite" "(" expr ")"
    { $$ = wcp.reduce(&WCPYaccClass::ListForSite, {&$1, &$2, &$3, &$4, &$5, &$6}); } ;
statement: "%assoc" "=" "&ListForTopicLogo" "(" expr ")"
    { $$ = wcp.reduce(&WCPYaccClass::ListForTopicLogo, {&$1, &$2, &$3, &$4, &$5, &$6}); } ;
statement: "@array" "=" "&ListAll" "(" ")"
    { $$ = wcp.reduce(&WCPYaccClass::ListAll, {&$1, &$2, &$3, &$4, &$5}); } ;
expr: "&LogCreate" "(" "%assoc" ")"
    { $$ = wcp.reduce(&WCPYaccClass::LogCreate, {&$1, &$2, &$3, &$4}); } ;
expr: "&LogUpdate" "(" "%assoc" ")"
    { $$ = wcp.reduce(&WCPYaccClass::LogUpdate, {&$1, &$2, &$3, &$4}); } ;
statement: "%assoc" "=" "&LogAttribs" "(" expr ")"
    { $$ = wcp.reduce(&WCPYaccClass::LogAttribs, {&$1, &$2, &$3, &$4, &$5, &$6}); } ;
expr: "&LogDelete" "(" expr ")"
    { $$ = wcp.reduce(&WCPYaccClass::LogDelete, {&$1, &$2, &$3, &$4}); } ;
expr: "&LogDeleteRange" "(" expr "," expr ")"
    { $$ = wcp.reduce(&WCPYaccClass::LogDeleteRange, {&$1, &$2, &$3, &$4, &$5, &$6}); } ;
statement: "@array" "=" "&LogFromCreated" "(" expr ")"
    { $$ = wcp.reduce(&WCPYaccClass::LogFromCreated, {&$1, &$2, &$3, &$4, &$5, &$6}); } ;
statement: "@array" "=" "&LogFromCreatedRange" "(" expr "," expr ")"
    { $$ = wcp.reduce(&WCPYaccClass::LogFromCreatedRange, {&$1, &$2, &$3, &$4, &$5, &$6, &$7, &$8}); } ;
statement: "@array" "=" "&LogFromSource" "(" expr ")"
    { $$ = wcp.reduce(&WCPYaccClass::LogFromSource, {&$1, &$2, &$3, &$4, &$5, &$6}); } ;
statement: "@array" "=" "&LogFromReferer" "(" expr ")"
    { $$ = wcp.reduce(&WCPYaccClass::LogFromReferer, {&$1, &$2, &$3, &$4, &$5, &$6}); } ;
statement: "@array" "=" "&LogFromUser" "(" expr ")"
    { $$ = wcp.reduce(&WCPYaccClass::LogFromUser, {&$1, &$2, &$3, &$4, &$5, &$6}); } ;
statement: "@array" "=" "&LogFromSite" "(" expr ")"
    { $$ = wcp.reduce(&WCPYaccClass::LogFromSite, {&$1, &$2, &$3, &$4, &$5, &$6}); } ;
statement: "@array" "=" "&LogFromList" "(" expr ")"
    { $$ = wcp.reduce(&WCPYaccClass::LogFromList, {&$1, &$2, &$3, &$4, &$5, &$6}); } ;
statement: "@array" "=" "&LogMinMax" "(" ")"
    { $$ = wcp.reduce(&WCPYaccClass::LogMinMax, {&$1, &$2, &$3, &$4, &$5}); } ;
statement: "@array" "=" "&LogAll" "(" ")"
    { $$ = wcp.reduce(&WCPYaccClass::LogAll, {&$1, &$2, &$3, &$4, &$5}); } ;
statement: "@array" "=" "&LogAllRange" "(" expr "," expr ")"
    { $$ = wcp.reduce(&WCPYaccClass::LogAllRange, {&$1, &$2, &$3, &$4, &$5, &$6, &$7, &$8}); } ;
statement: "%assoc" "=" "&LogAllRangeText" "(" expr "," expr ")"
    { $$ = wcp.reduce(&WCPYaccClass::LogAllRangeText, {&$1, &$2, &$3, &$4, &$5, &$6, &$7, &$8}); } ;
expr: "&MemberCreate" "(" "%assoc" ")"
    { $$ = wcp.reduce(&WCPYaccClass::MemberCreate, {&$1, &$2, &$3, &$4}); } ;
expr: "&MemberBatchCreate" "(" expr "," expr ")"
    { $$ = wcp.reduce(&WCPYaccClass::MemberBatchCreate, {&$1, &$2, &$3, &$4, &$5, &$6}); } ;
expr: "&MemberUpdate" "(" "%assoc" ")"
    { $$ = wcp.reduce(&WCPYaccClass::MemberUpdate, {&$1, &$2, &$3, &$4}); } ;
statement: "%assoc" "=" "&MemberAttribs" "(" expr ")"
    { $$ = wcp.reduce(&WCPYaccClass::MemberAttribs, {&$1, &$2, &$3, &$4, &$5, &$6}); } ;
statement: "%assoc" "=" "&MemberEmailMulti" "(" "@array" ")"
    { $$ = wcp.reduce(&WCPYaccClass::MemberEmailMulti, {&$1, &$2, &$3, &$4, &$5, &$6}); } ;
statement: "%assoc" "=" "&MemberAttNameList" "(" expr "," expr ")"
    { $$ = wcp.reduce(&WCPYaccClass::MemberAttNameList, {&$1, &$2, &$3, &$4, &$5, &$6, &$7, &$8}); } ;
statement: "%assoc" "=" "&MemberAttEmailList" "(" expr "," expr ")"
    { $$ = wcp.reduce(&WCPYaccClass::MemberAttEmailList, {&$1, &$2, &$3, &$4, &$5, &$6, &$7, &$8}); } ;
expr: "&MemberDelete" "(" expr ")"
    { $$ = wcp.reduce(&WCPYaccClass::MemberDelete, {&$1, &$2, &$3, &$4}); } ;
expr: "&MemberUnsub" "(" expr ")"
    { $$ = wcp.reduce(&WCPYaccClass::MemberUnsub, {&$1, &$2, &$3, &$4}); } ;
expr: "&MemberDelAllList" "(" expr "," expr ")"
    { $$ = wcp.reduce(&WCPYaccClass::MemberDelAllList, {&$1, &$2, &$3, &$4, &$5, &$6}); } ;
expr: "&MemberDelNameList" "(" expr "," expr ")"
    { $$ = wcp.reduce(&WCPYaccClass::MemberDelNameList, {&$1, &$2, &$3, &$4, &$5, &$6}); } ;
expr: "&MemberDelEmailList" "(" expr "," expr ")"
    { $$ = wcp.reduce(&WCPYaccClass::MemberDelEmailList, {&$1, &$2, &$3, &$4, &$5, &$6}); } ;
statement: "%assoc" "=" "&MemberAllNameEmail" "(" expr ")"
    { $$ = wcp.reduce(&WCPYaccClass::MemberAllNameEmail, {&$1, &$2, &$3, &$4, &$5, &$6}); } ;
statement: "%assoc" "=" "&MemberAllNameID" "(" expr ")"
    { $$ = wcp.reduce(&WCPYaccClass::MemberAllNameID, {&$1, &$2, &$3, &$4, &$5, &$6}); } ;
statement: "%assoc" "=" "&MemberAllEmailID" "(" expr ")"
    { $$ = wcp.reduce(&WCPYaccClass::MemberAllEmailID, {&$1, &$2, &$3, &$4, &$5, &$6}); } ;
expr: "&MemberLogin" "(" expr "," expr "," expr ")"
    { $$ = wcp.reduce(&WCPYaccClass::MemberLogin, {&$1, &$2, &$3, &$4, &$5, &$6, &$7, &$8}); } ;
statement: "@array" "=" "&MemberFromList" "(" expr ")"
    { $$ = wcp.reduce(&WCPYaccClass::MemberFromList, {&$1, &$2, &$3, &$4, &$5, &$6}); } ;
statement: "%assoc" "=" "&MemberFromListText" "(" expr ")"
    { $$ = wcp.reduce(&WCPYaccClass::MemberFromListText, {&$1, &$2, &$3, &$4, &$5, &$6}); } ;
statement: "@array" "=" "&MemberWhatAdmin" "(" expr "," expr ")"
    { $$ = wcp.reduce(&WCPYaccClass::MemberWhatAdmin, {&$1, &$2, &$3, &$4, &$5, &$6, &$7, &$8}); } ;
statement: "@array" "=" "&MemberWhoAdmin" "(" expr ")"
    { $$ = wcp.reduce(&WCPYaccClass::MemberWhoAdmin, {&$1, &$2, &$3, &$4, &$5, &$6}); } ;
statement: "%assoc" "=" "&MemberWhoAdminText" "(" expr ")"
    { $$ = wcp.reduce(&WCPYaccClass::MemberWhoAdminText, {&$1, &$2, &$3, &$4, &$5, &$6}); } ;
expr: "&MemberSearchWildcard" "(" ")"
    { $$ = wcp.reduce(&WCPYaccClass::MemberSearchWildcard, {&$1, &$2, &$3}); } ;
expr: "&MemberSomeTextFiltered" "(" ")"
    { $$ = wcp.reduce(&WCPYaccClass::MemberSomeTextFiltered, {&$1, &$2, &$3}); } ;
statement: "%assoc" "=" "&MemberSomeFromListText" "(" expr "," expr "," expr ")"
    { $$ = wcp.reduce(&WCPYaccClass::MemberSomeFromListText, {&$1, &$2, &$3, &$4, &$5, &$6, &$7, &$8, &$9, &$10}); } ;
statement: "%assoc" "=" "&MemberSomeFromListStat" "(" expr "," expr "," expr "," expr ")"
    { $$ = wcp.reduce(&WCPYaccClass::MemberSomeFromListStat, {&$1, &$2, &$3, &$4, &$5, &$6, &$7, &$8, &$9, &$10, &$11, &$12}); } ;
statement: "%assoc" "=" "&MemberSomeFromListSubtype" "(" expr "," expr "," expr "," expr ")"
    { $$ = wcp.reduce(&WCPYaccClass::MemberSomeFromListSubtype, {&$1, &$2, &$3, &$4, &$5, &$6, &$7, &$8, &$9, &$10, &$11, &$12}); } ;
statement: "@array" "=" "&MemberGetAllEmailsFromListWithStatus" "(" expr "," expr ")"
    { $$ = wcp.reduce(&WCPYaccClass::MemberGetAllEmailsFromListWithStatus, {&$1, &$2, &$3, &$4, &$5, &$6, &$7, &$8}); } ;
statement: "%assoc" "=" "&MemberGetAllEmailsFromListByStatus" "(" expr ")"
    { $$ = wcp.reduce(&WCPYaccClass::MemberGetAllEmailsFromListByStatus, {&$1, &$2, &$3, &$4, &$5, &$6}); } ;
expr: "&MemberGetNumber" "(" expr "," expr ")"
    { $$ = wcp.reduce(&WCPYaccClass::MemberGetNumber, {&$1, &$2, &$3, &$4, &$5, &$6}); } ;
statement: "@array" "=" "&MemberWhatLists" "(" expr ")"
    { $$ = wcp.reduce(&WCPYaccClass::MemberWhatLists, {&$1, &$2, &$3, &$4, &$5, &$6}); } ;
expr: "&MemberCount" "(" expr ")"
    { $$ = wcp.reduce(&WCPYaccClass::MemberCount, {&$1, &$2, &$3, &$4}); } ;
statement: "%assoc" "=" "&MemberCountBySubDate" "(" expr ")"
    { $$ = wcp.reduce(&WCPYaccClass::MemberCountBySubDate, {&$1, &$2, &$3, &$4, &$5, &$6}); } ;
statement: "%assoc" "=" "&MemberCountByMemberType" "(" expr ")"
    { $$ = wcp.reduce(&WCPYaccClass::MemberCountByMemberType, {&$1, &$2, &$3, &$4, &$5, &$6}); } ;
statement: "%assoc" "=" "&MemberCountBySubType" "(" expr ")"
    { $$ = wcp.reduce(&WCPYaccClass::MemberCountBySubType, {&$1, &$2, &$3, &$4, &$5, &$6}); } ;
statement: "@array" "=" "&MemberDoMessagePurge" "(" expr "," expr ")"
    { $$ = wcp.reduce(&WCPYaccClass::MemberDoMessagePurge, {&$1, &$2, &$3, &$4, &$5, &$6, &$7, &$8}); } ;
expr: "&MemberDoMessagePurCount" "(" expr "," expr ")"
    { $$ = wcp.reduce(&WCPYaccClass::MemberDoMessagePurCount, {&$1, &$2, &$3, &$4, &$5, &$6}); } ;
expr: "&MemberDoCrossPostCount" "(" expr "," expr ")"
    { $$ = wcp.reduce(&WCPYaccClass::MemberDoCrossPostCount, {&$1, &$2, &$3, &$4, &$5, &$6}); } ;
expr: "&MemberDoCrossPurPostCount" "(" expr "," expr "," expr ")"
    { $$ = wcp.reduce(&WCPYaccClass::MemberDoCrossPurPostCount, {&$1, &$2, &$3, &$4, &$5, &$6, &$7, &$8}); } ;
statement: "@array" "=" "&MemberFromExpireDate" "(" expr ")"
    { $$ = wcp.reduce(&WCPYaccClass::MemberFromExpireDate, {&$1, &$2, &$3, &$4, &$5, &$6}); } ;
expr: "&MessageCreate" "(" "%assoc" ")"
    { $$ = wcp.reduce(&WCPYaccClass::MessageCreate, {&$1, &$2, &$3, &$4}); } ;
expr: "&MessageUpdate" "(" "%assoc" ")"
    { $$ = wcp.reduce(&WCPYaccClass::MessageUpdate, {&$1, &$2, &$3, &$4}); } ;
statement: "%assoc" "=" "&MessageAttribs" "(" expr ")"
    { $$ = wcp.reduce(&WCPYaccClass::MessageAttribs, {&$1, &$2, &$3, &$4, &$5, &$6}); } ;
expr: "&MessageDelete" "(" expr ")"
    { $$ = wcp.reduce(&WCPYaccClass::MessageDelete, {&$1, &$2, &$3, &$4}); } ;
statement: "@array" "=" "&MessageFromList" "(" expr ")"
    { $$ = wcp.reduce(&WCPYaccClass::MessageFromList, {&$1, &$2, &$3, &$4, &$5, &$6}); } ;
statement: "@array" "=" "&MessageFromStatus" "(" expr ")"
    { $$ = wcp.reduce(&WCPYaccClass::MessageFromStatus, {&$1, &$2, &$3, &$4, &$5, &$6}); } ;
statement: "@array" "=" "&MessageFetchSome" "(" expr "," expr "," expr "," expr ")"
    { $$ = wcp.reduce(&WCPYaccClass::MessageFetchSome, {&$1, &$2, &$3, &$4, &$5, &$6, &$7, &$8, &$9, &$10, &$11, &$12}); } ;
statement: "%assoc" "=" "&MessageFetchSomeText" "(" expr "," expr "," expr "," expr ")"
    { $$ = wcp.reduce(&WCPYaccClass::MessageFetchSomeText, {&$1, &$2, &$3, &$4, &$5, &$6, &$7, &$8, &$9, &$10, &$11, &$12}); } ;
statement: "@array" "=" "&MessageDates" "(" expr ")"
    { $$ = wcp.reduce(&WCPYaccClass::MessageDates, {&$1, &$2, &$3, &$4, &$5, &$6}); } ;
expr: "&MessageNext" "(" expr "," expr ")"
    { $$ = wcp.reduce(&WCPYaccClass::MessageNext, {&$1, &$2, &$3, &$4, &$5, &$6}); } ;
expr: "&MessagePrevious" "(" expr "," expr ")"
    { $$ = wcp.reduce(&WCPYaccClass::MessagePrevious, {&$1, &$2, &$3, &$4, &$5, &$6}); } ;
statement: "%assoc" "=" "&MessageNextText" "(" expr "," expr ")"
    { $$ = wcp.reduce(&WCPYaccClass::MessageNextText, {&$1, &$2, &$3, &$4, &$5, &$6, &$7, &$8}); } ;
statement: "%assoc" "=" "&MessagePreviousText" "(" expr "," expr ")"
    { $$ = wcp.reduce(&WCPYaccClass::MessagePreviousText, {&$1, &$2, &$3, &$4, &$5, &$6, &$7, &$8}); } ;
statement: "%assoc" "=" "&MessageFetchAroundText" "(" expr "," expr "," expr "," expr "," expr ")"
    { $$ = wcp.reduce(&WCPYaccClass::MessageFetchAroundText, {&$1, &$2, &$3, &$4, &$5, &$6, &$7, &$8, &$9, &$10, &$11, &$12, &$13, &$14}); } ;
expr: "&MessageFromDate" "(" expr "," expr ")"
    { $$ = wcp.reduce(&WCPYaccClass::MessageFromDate, {&$1, &$2, &$3, &$4, &$5, &$6}); } ;
statement: "%assoc" "=" "&MessageSearch" "(" expr "," expr "," expr "," expr "," expr "," expr ")"
    { $$ = wcp.reduce(&WCPYaccClass::MessageSearch, {&$1, &$2, &$3, &$4, &$5, &$6, &$7, &$8, &$9, &$10, &$11, &$12, &$13, &$14, &$15, &$16}); } ;
statement: "%assoc" "=" "&MessageDescripts" "(" "@array" ")"
    { $$ = wcp.reduce(&WCPYaccClass::MessageDescripts, {&$1, &$2, &$3, &$4, &$5, &$6}); } ;
expr: "&ModerateCreate" "(" "%assoc" ")"
    { $$ = wcp.reduce(&WCPYaccClass::ModerateCreate, {&$1, &$2, &$3, &$4}); } ;
expr: "&ModerateUpdate" "(" "%assoc" ")"
    { $$ = wcp.reduce(&WCPYaccClass::ModerateUpdate, {&$1, &$2, &$3, &$4}); } ;
statement: "%assoc" "=" "&ModerateAttribs" "(" expr ")"
    { $$ = wcp.reduce(&WCPYaccClass::ModerateAttribs, {&$1, &$2, &$3, &$4, &$5, &$6}); } ;
expr: "&ModerateDelete" "(" expr ")"
    { $$ = wcp.reduce(&WCPYaccClass::ModerateDelete, {&$1, &$2, &$3, &$4}); } ;
expr: "&ModerateApprove" "(" expr ")"
    { $$ = wcp.reduce(&WCPYaccClass::ModerateApprove, {&$1, &$2, &$3, &$4}); } ;
expr: "&ModerateReject" "(" expr ")"
    { $$ = wcp.reduce(&WCPYaccClass::ModerateReject, {&$1, &$2, &$3, &$4}); } ;
statement: "%assoc" "=" "&ModerateAllText" "(" expr ")"
    { $$ = wcp.reduce(&WCPYaccClass::ModerateAllText, {&$1, &$2, &$3, &$4, &$5, &$6}); } ;
statement: "@array" "=" "&ModerateAll" "(" expr ")"
    { $$ = wcp.reduce(&WCPYaccClass::ModerateAll, {&$1, &$2, &$3, &$4, &$5, &$6}); } ;
expr: "&OutMailCreate" "(" "%assoc" ")"
    { $$ = wcp.reduce(&WCPYaccClass::OutMailCreate, {&$1, &$2, &$3, &$4}); } ;
expr: "&OutMailUpdate" "(" "%assoc" ")"
    { $$ = wcp.reduce(&WCPYaccClass::OutMailUpdate, {&$1, &$2, &$3, &$4}); } ;
statement: "%assoc" "=" "&OutMailAttribs" "(" expr ")"
    { $$ = wcp.reduce(&WCPYaccClass::OutMailAttribs, {&$1, &$2, &$3, &$4, &$5, &$6}); } ;
expr: "&OutMailDelete" "(" expr ")"
    { $$ = wcp.reduce(&WCPYaccClass::OutMailDelete, {&$1, &$2, &$3, &$4}); } ;
statement: "@array" "=" "&OutMailStatus" "(" expr ")"
    { $$ = wcp.reduce(&WCPYaccClass::OutMailStatus, {&$1, &$2, &$3, &$4, &$5, &$6}); } ;
statement: "@array" "=" "&OutMailType" "(" expr ")"
    { $$ = wcp.reduce(&WCPYaccClass::OutMailType, {&$1, &$2, &$3, &$4, &$5, &$6}); } ;
statement: "@array" "=" "&OutMailList" "(" expr ")"
    { $$ = wcp.reduce(&WCPYaccClass::OutMailList, {&$1, &$2, &$3, &$4, &$5, &$6}); } ;
statement: "@array" "=" "&OutMailAll" "(" ")"
    { $$ = wcp.reduce(&WCPYaccClass::OutMailAll, {&$1, &$2, &$3, &$4, &$5}); } ;
statement: "%assoc" "=" "&OutMailSummary" "(" expr ")"
    { $$ = wcp.reduce(&WCPYaccClass::OutMailSummary, {&$1, &$2, &$3, &$4, &$5, &$6}); } ;
statement: "%assoc" "=" "&OutMailSummaryList" "(" expr "," expr ")"
    { $$ = wcp.reduce(&WCPYaccClass::OutMailSummaryList, {&$1, &$2, &$3, &$4, &$5, &$6, &$7, &$8}); } ;
statement: "%assoc" "=" "&OutMailSummaryType" "(" expr "," expr ")"
    { $$ = wcp.reduce(&WCPYaccClass::OutMailSummaryType, {&$1, &$2, &$3, &$4, &$5, &$6, &$7, &$8}); } ;
statement: "%assoc" "=" "&OutMailSummaryStatus" "(" expr "," expr ")"
    { $$ = wcp.reduce(&WCPYaccClass::OutMailSummaryStatus, {&$1, &$2, &$3, &$4, &$5, &$6, &$7, &$8}); } ;
statement: "%assoc" "=" "&OutMailSummaryListType" "(" expr "," expr "," expr ")"
    { $$ = wcp.reduce(&WCPYaccClass::OutMailSummaryListType, {&$1, &$2, &$3, &$4, &$5, &$6, &$7, &$8, &$9, &$10}); } ;
statement: "%assoc" "=" "&OutMailSummaryStatusType" "(" expr "," expr "," expr ")"
    { $$ = wcp.reduce(&WCPYaccClass::OutMailSummaryStatusType, {&$1, &$2, &$3, &$4, &$5, &$6, &$7, &$8, &$9, &$10}); } ;
statement: "%assoc" "=" "&OutMailSummaryStatusListType" "(" expr "," expr "," expr "," expr ")"
    { $$ = wcp.reduce(&WCPYaccClass::OutMailSummaryStatusListType, {&$1, &$2, &$3, &$4, &$5, &$6, &$7, &$8, &$9, &$10, &$11, &$12}); } ;
expr: "&PeopleCreate" "(" "%assoc" ")"
    { $$ = wcp.reduce(&WCPYaccClass::PeopleCreate, {&$1, &$2, &$3, &$4}); } ;
expr: "&PeopleUpdate" "(" "%assoc" ")"
    { $$ = wcp.reduce(&WCPYaccClass::PeopleUpdate, {&$1, &$2, &$3, &$4}); } ;
statement: "%assoc" "=" "&PeopleAttribs" "(" expr ")"
    { $$ = wcp.reduce(&WCPYaccClass::PeopleAttribs, {&$1, &$2, &$3, &$4, &$5, &$6}); } ;
expr: "&PeopleDelete" "(" expr ")"
    { $$ = wcp.reduce(&WCPYaccClass::PeopleDelete, {&$1, &$2, &$3, &$4}); } ;
statement: "@array" "=" "&PeopleAll" "(" expr ")"
    { $$ = wcp.reduce(&WCPYaccClass::PeopleAll, {&$1, &$2, &$3, &$4, &$5, &$6}); } ;
statement: "%assoc" "=" "&PeopleNameEmail" "(" ")"
    { $$ = wcp.reduce(&WCPYaccClass::PeopleNameEmail, {&$1, &$2, &$3, &$4, &$5}); } ;
expr: "&PhraseCreate" "(" "%assoc" ")"
    { $$ = wcp.reduce(&WCPYaccClass::PhraseCreate, {&$1, &$2, &$3, &$4}); } ;
expr: "&PhraseUpdate" "(" "%assoc" ")"
    { $$ = wcp.reduce(&WCPYaccClass::PhraseUpdate, {&$1, &$2, &$3, &$4}); } ;
statement: "%assoc" "=" "&PhraseAttribs" "(" expr ")"
    { $$ = wcp.reduce(&WCPYaccClass::PhraseAttribs, {&$1, &$2, &$3, &$4, &$5, &$6}); } ;
expr: "&PhraseDelete" "(" expr ")"
    { $$ = wcp.reduce(&WCPYaccClass::PhraseDelete, {&$1, &$2, &$3, &$4}); } ;
statement: "@array" "=" "&PhraseAll" "(" expr ")"
    { $$ = wcp.reduce(&WCPYaccClass::PhraseAll, {&$1, &$2, &$3, &$4, &$5, &$6}); } ;
statement: "%assoc" "=" "&PhraseAllText" "(" expr ")"
    { $$ = wcp.reduce(&WCPYaccClass::PhraseAllText, {&$1, &$2, &$3, &$4, &$5, &$6}); } ;
statement: "%assoc" "=" "&PhraseIDText" "(" expr "," expr ")"
    { $$ = wcp.reduce(&WCPYaccClass::PhraseIDText, {&$1, &$2, &$3, &$4, &$5, &$6, &$7, &$8}); } ;
statement: "@array" "=" "&PhraseFromContext" "(" expr "," expr ")"
    { $$ = wcp.reduce(&WCPYaccClass::PhraseFromContext, {&$1, &$2, &$3, &$4, &$5, &$6, &$7, &$8}); } ;
statement: "@array" "=" "&PhraseFromAppliesTo" "(" expr "," expr ")"
    { $$ = wcp.reduce(&WCPYaccClass::PhraseFromAppliesTo, {&$1, &$2, &$3, &$4, &$5, &$6, &$7, &$8}); } ;
expr: "&RespondCreate" "(" "%assoc" ")"
    { $$ = wcp.reduce(&WCPYaccClass::RespondCreate, {&$1, &$2, &$3, &$4}); } ;
expr: "&RespondUpdate" "(" "%assoc" ")"
    { $$ = wcp.reduce(&WCPYaccClass::RespondUpdate, {&$1, &$2, &$3, &$4}); } ;
statement: "%assoc" "=" "&RespondAttribs" "(" expr ")"
    { $$ = wcp.reduce(&WCPYaccClass::RespondAttribs, {&$1, &$2, &$3, &$4, &$5, &$6}); } ;
expr: "&RespondDelete" "(" expr ")"
    { $$ = wcp.reduce(&WCPYaccClass::RespondDelete, {&$1, &$2, &$3, &$4}); } ;
statement: "@array" "=" "&RespondAll" "(" ")"
    { $$ = wcp.reduce(&WCPYaccClass::RespondAll, {&$1, &$2, &$3, &$4, &$5}); } ;
statement: "%assoc" "=" "&RespondBySite" "(" expr ")"
    { $$ = wcp.reduce(&WCPYaccClass::RespondBySite, {&$1, &$2, &$3, &$4, &$5, &$6}); } ;
statement: "%assoc" "=" "&RespondByList" "(" expr ")"
    { $$ = wcp.reduce(&WCPYaccClass::RespondByList, {&$1, &$2, &$3, &$4, &$5, &$6}); } ;
expr: "&SiteCreate" "(" "%assoc" ")"
    { $$ = wcp.reduce(&WCPYaccClass::SiteCreate, {&$1, &$2, &$3, &$4}); } ;
expr: "&SiteUpdate" "(" "%assoc" ")"
    { $$ = wcp.reduce(&WCPYaccClass::SiteUpdate, {&$1, &$2, &$3, &$4}); } ;
statement: "%assoc" "=" "&SiteAttribs" "(" expr ")"
    { $$ = wcp.reduce(&WCPYaccClass::SiteAttribs, {&$1, &$2, &$3, &$4, &$5, &$6}); } ;
statement: "%assoc" "=" "&SiteForHostname" "(" expr ")"
    { $$ = wcp.reduce(&WCPYaccClass::SiteForHostname, {&$1, &$2, &$3, &$4, &$5, &$6}); } ;
expr: "&SiteDelete" "(" expr ")"
    { $$ = wcp.reduce(&WCPYaccClass::SiteDelete, {&$1, &$2, &$3, &$4}); } ;
statement: "@array" "=" "&SiteAll" "(" ")"
    { $$ = wcp.reduce(&WCPYaccClass::SiteAll, {&$1, &$2, &$3, &$4, &$5}); } ;
expr: "&StatsAll" "(" ")"
    { $$ = wcp.reduce(&WCPYaccClass::CmdStatsAll, {&$1, &$2, &$3}); } ;
expr: "&StatsMailSend" "(" ")"
    { $$ = wcp.reduce(&WCPYaccClass::CmdStatsMailSend, {&$1, &$2, &$3}); } ;
expr: "&FirstTcpip" "(" ")"
    { $$ = wcp.reduce(&WCPYaccClass::CmdFirstTcpip, {&$1, &$2, &$3}); } ;
expr: "&GetVersion" "(" ")"
    { $$ = wcp.reduce(&WCPYaccClass::CmdGetVersion, {&$1, &$2, &$3}); } ;
expr: "&TopicCreate" "(" "%assoc" ")"
    { $$ = wcp.reduce(&WCPYaccClass::TopicCreate, {&$1, &$2, &$3, &$4}); } ;
expr: "&TopicDelete" "(" expr ")"
    { $$ = wcp.reduce(&WCPYaccClass::TopicDelete, {&$1, &$2, &$3, &$4}); } ;
expr: "&TopicUpdate" "(" "%assoc" ")"
    { $$ = wcp.reduce(&WCPYaccClass::TopicUpdate, {&$1, &$2, &$3, &$4}); } ;
statement: "@array" "=" "&TopicAll" "(" expr ")"
    { $$ = wcp.reduce(&WCPYaccClass::TopicAll, {&$1, &$2, &$3, &$4, &$5, &$6}); } ;
statement: "%assoc" "=" "&TopicAttribs" "(" expr ")"
    { $$ = wcp.reduce(&WCPYaccClass::TopicAttribs, {&$1, &$2, &$3, &$4, &$5, &$6}); } ;
statement: "%assoc" "=" "&TopicAllLogo" "(" expr ")"
    { $$ = wcp.reduce(&WCPYaccClass::TopicAllLogo, {&$1, &$2, &$3, &$4, &$5, &$6}); } ;
expr: "join" "(" expr "," "@array" ")"
    { $$ = wcp.reduce(&WCPYaccClass::CmdJoin, {&$1, &$2, &$3, &$4, &$5, &$6}); } ;
expr: "length" "(" expr ")"
    { $$ = wcp.reduce(&WCPYaccClass::CmdLength, {&$1, &$2, &$3, &$4}); } ;
expr: "chr" "(" "Number" ")"
    { $$ = wcp.reduce(&WCPYaccClass::CmdChr, {&$1, &$2, &$3, &$4}); } ;
expr: "time"
    { $$ = wcp.reduce(&WCPYaccClass::CmdStringTime, {&$1}); } ;
expr: "TRUE"
    { $$ = wcp.reduce(&WCPYaccClass::CmdStringTrue, {&$1}); } ;
expr: "FALSE"
    { $$ = wcp.reduce(&WCPYaccClass::CmdStringFalse, {&$1}); } ;
expr: expr "." expr
    { $$ = wcp.reduce(&WCPYaccClass::StringConcat, {&$1, &$2, &$3}); } ;
expr: "$variable"
    { $$ = wcp.reduce(&WCPYaccClass::VariableSubst, {&$1}); } ;
expr: "$variable" "[" "Number" "]"
    { $$ = wcp.reduce(&WCPYaccClass::ArraySubst, {&$1, &$2, &$3, &$4}); } ;
expr: "$variable" "{" expr "}"
    { $$ = wcp.reduce(&WCPYaccClass::AssocSubst, {&$1, &$2, &$3, &$4}); } ;
expr: "STRINGstart" "STRINGliteral" "STRINGend"
    { $$ = wcp.reduce(&WCPYaccClass::StringLiteral, {&$1, &$2, &$3}); } ;
expr: "STRINGstart2" "STRINGliteral2" "STRINGend2"
    { $$ = wcp.reduce(&WCPYaccClass::StringLiteral2, {&$1, &$2, &$3}); } ;
expr: "STRINGstart" "STRINGend"
    { $$ = wcp.reduce(&WCPYaccClass::StringBlank, {&$1, &$2}); } ;
expr: "STRINGstart2" "STRINGend2"
    { $$ = wcp.reduce(&WCPYaccClass::StringBlank, {&$1, &$2}); } ;

%%

// The error rule reports a syntax error to the program's output, and a parse
// that cannot recover ends in the run time's exception; the parser's own
// message adds nothing to either.
void wcp_grammar::WcpParser::error(const std::string&) {}
