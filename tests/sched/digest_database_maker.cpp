// Readies the database that the database maker made in PROGRAM_DIRECTORY/db
// for a daily digest: site "example" (example.org), topic "General", list
// "tech", one member taking the digest and one undigested posting.
//
//   digest_database_maker PROGRAM_DIRECTORY
//
// Exit status 0 when everything was stored, 2 otherwise.
#include <string>

#include "app/commandline.h"
#include "data/cache.h"
#include "data/lists.h"
#include "data/members.h"
#include "data/messages.h"
#include "data/sites.h"
#include "data/topics.h"
#include "db/table.h"
#include "db/tablefields.h"
#include "foundation/global.h"
#include "foundation/semaphores.h"
#include "db/cbtable.h"

namespace {

bool store_rows() {
  tovel_Sites site;
  site.setName("example");
  site.setDomainName("example.org");
  tovel_Topics topic;
  topic.setTitle("General");
  topic.setSiteName("example");
  topic.setHidden("F");
  tovel_Lists list;
  list.setName("tech");
  list.setTopic("General");
  if (site.createNew() != tovel_success || topic.createNew() != tovel_success || list.createNew() != tovel_success)
    return false;
  tovel_Members member;
  member.setList("tech");
  member.setEmailAddr("reader@example.com");
  member.setMemberType("normal");
  member.setSubType("digest");
  if (member.createNew(false) != tovel_success) return false;
  tovel_Messages posting;
  posting.setList("tech");
  posting.setCreated("20010105");
  posting.setHdrSubject("Before midnight");
  posting.setHdrFrom("ann@example.net");
  posting.setHdrAll("From: ann@example.net\nSubject: Before midnight");
  posting.setBody("Posted on Friday.\n");
  posting.setDigested("F");
  return posting.createNew() == tovel_success;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  Semaphores = new tovel_Semaphores;
  Tablefields = new tovel_Tablefields;
  Global = new tovel_Global;
  CommandLine = new tovel_CommandLine;
  CodeBaseDatabaseDirectory = std::string(argv[1]) + "/db/";
  DefaultDatabaseType = DatabaseTypeXBase;
  if (tovel_Table::init_database(DatabaseTypeDefault) != tovel_success) return 2;
  Cache = new tovel_Cache;
  const bool stored = store_rows();
  tovel_Table::exit_database(DatabaseTypeDefault);
  return stored ? 0 : 2;
}
