// The news readers' fixture over a fresh database (the caller has made the
// tables and the cache objects):
//   lists   open (visitors), closed (members only, SMTPFrom set), siteonly
//           (members only, a list of site "north"), hidden (NoNNTP), empty
//           (visitors, nothing archived), news (visitors, a description
//           beginning with ".")
//   members alice@example.com on closed (password "alicepw"), bob@example.com
//           on closed (an empty password, which opens nothing), carol@example.com on siteonly ("carolpw")
//   people  Root / root@example.com ("rootpw", server administrator),
//           Norther / north@example.com ("northpw", administrator of "north")
//   archive open: dots, plain; closed: secret; siteonly: local; open: later
//           (archived in that order, so the numbers of open have gaps);
//           news: hello, folded, reply (a folded References, a TAB in its
//           subject), spam
// seed_archive writes "article NAME NUMBER" per posting to numbers when given.
#pragma once

#include <iostream>
#include <string>
#include <utility>

#include "data/lists.h"
#include "data/members.h"
#include "data/messages.h"
#include "data/people.h"
#include "data/sites.h"
#include "data/topics.h"
#include "foundation/result.h"
#include "foundation/mail_header.h"

inline bool seeded(tovel_result result, const char* what) {
  if (result != tovel_success) std::cerr << "seeding failed: " << what << std::endl;
  return result == tovel_success;
}

inline bool seed_lists() {
  struct row {
    const char* name;
    const char* topic;
    const char* visitors;
    const char* no_nntp;
    const char* smtp_from;
  };
  const row rows[] = {{"open", "south", "T", "F", ""},
                      {"closed", "south", "F", "F", "Closed List <closed@lists.example>"},
                      {"siteonly", "northern", "F", "F", ""},
                      {"hidden", "south", "T", "T", ""},
                      {"empty", "south", "T", "F", ""},
                      {"news", "south", "T", "F", ""}};
  for (const row& r : rows) {
    tovel_Lists list;
    list.setAll({{"Name", r.name}, {"Topic", r.topic}, {"Visitors", r.visitors}, {"NoNNTP", r.no_nntp},
                 {"SMTPFrom", r.smtp_from}, {"DescShort", std::string(r.name) == "news" ? ".news of the day" : std::string("The ") + r.name + " list"}});
    if (!seeded(list.createNew(), r.name)) return false;
  }
  for (auto [title, site] : {std::pair{"south", "south"}, std::pair{"northern", "north"}}) {
    tovel_Topics topic;
    topic.setTitle(title);
    topic.setSiteName(site);
    if (!seeded(topic.createNew(), title)) return false;
    tovel_Sites row;
    row.setName(site);
    row.setDomainName(std::string(site) + ".example");
    if (!seeded(row.createNew(), site)) return false;
  }
  return true;
}

inline bool seed_people() {
  struct member {
    const char* address;
    const char* list;
    const char* password;
  };
  for (const member& m : {member{"alice@example.com", "closed", "alicepw"}, member{"bob@example.com", "closed", ""},
                          member{"carol@example.com", "siteonly", "carolpw"}}) {
    tovel_Members row;
    row.setEmailAddr(m.address);
    row.setList(m.list);
    row.setPassword(m.password);
    row.setMemberType("normal");
    row.setSubType("mail");
    if (!seeded(row.createNew(false), m.address)) return false;
  }
  struct person {
    const char* name;
    const char* address;
    const char* password;
    const char* server;
    const char* site;
    const char* sites;
  };
  for (const person& p : {person{"Root", "root@example.com", "rootpw", "T", "F", ""},
                          person{"Norther", "north@example.com", "northpw", "F", "T", "north"}}) {
    tovel_People row;
    row.setAll({{"Name", p.name}, {"EmailAddr", p.address}, {"Password", p.password}, {"ServerAdm", p.server},
                {"SiteAdmin", p.site}, {"WhatSites", p.sites}, {"Site", "all"}});
    if (!seeded(row.createNew(), p.name)) return false;
  }
  return true;
}

inline bool seed_archive(std::ostream* numbers) {
  struct posting {
    const char* key;
    const char* list;
    const char* header;
    const char* body;
  };
  const posting postings[] = {
      {"dots", "open",
       "From: Dora <dora@example.com>\nSubject: dots\nMessage-Id: <abc@example.com>\n.Odd: header line",
       ".\nline one\n.\n..x\n.leading\n\nlast line"},
      {"plain", "open", "From: Paul <paul@example.com>\nSubject: plain", "just text"},
      {"secret", "closed", "From: Alice <alice@example.com>\nSubject: members only", "for members"},
      {"local", "siteonly", "From: Carol <carol@example.com>\nSubject: site", "for the site"},
      {"later", "open", "From: Lena <lena@example.com>\nSubject: later", "the last one"},
      {"hello", "news", "From: Hal <hal@example.com>\nSubject: hello world\nDate: Mon, 1 Jun 2026 10:00:00 +0000",
       "greetings foo to all\nsecond line\n"},
      {"folded", "news", "From: Fay <fay@example.com>\nSubject: a folded\n\tsubject line\nX-Mailer: Quill 2",
       "nothing special here\n"},
      {"reply", "news",
       "From: Ray <ray@example.com>\nSubject: Re:\thello foo\nReferences: <1@news>\n\t<2@news>\n"
       "Date: Tue, 2 Jun 2026 11:00:00 +0000",
       "hello again world\n"},
      {"spam", "news", "From: Sam <sam@example.com>\nSubject: buy now", "spam spam world\n"}};
  for (const posting& p : postings) {
    tovel_Messages message;
    // The columns the archiving step fills from the header.
    tovel_mail_header header;
    header.ParseMessageHeader(p.header);
    message.setAll({{"List", p.list}, {"HdrAll", p.header}, {"Body", p.body}, {"HdrSubject", header.get("Subject")},
                    {"HdrFrom", header.get("From")}, {"HdrDate", header.get("Date")}});
    if (!seeded(message.createNew(), p.key)) return false;
    if (numbers != nullptr) *numbers << "article " << p.key << " " << message.getMessageID() << "\n";
  }
  return true;
}
