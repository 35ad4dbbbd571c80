#pragma once

#include <functional>
#include <string>
#include <vector>

#include "engine/input/download_helper.h"
#include "engine/jobs/CheckIntegrityEntry.h"
#include "engine/report/Notifier.h"
#include "support/EngineTest.h"

namespace korvo::test {

/// A queue whose downloads start and stop without a turn of the loop, and so without a connection.
class QueueTest : public EngineTest, private DownloadEventListener {
protected:
  using Group = std::shared_ptr<RequestGroup>;

  QueueTest()
  {
    option->put(PREF_DIR, dir.path());
    notifier_.addDownloadEventListener(*this);
  }

  /// The session's options with `values` on top.
  Option optionWith(const KeyVals& values) const
  {
    Option result = *option;
    OptionParser::getInstance()->parse(result, values);
    return result;
  }

  RequestGroupMan::Groups create(const std::vector<std::string>& arguments,
                                 const KeyVals& values = {}) const
  {
    RequestGroupMan::Groups groups;
    createRequestGroupForUri(groups, optionWith(values), arguments, {.throwOnError = true});
    return groups;
  }

  /// A waiting download of a file whose length is `length`, if that is known.
  Group enqueue(const std::string& name, int64_t length = 0, KeyVals values = {})
  {
    values.emplace_back("out", name);
    Group group = create({"http://host/" + name}, values).front();
    group->getDownloadContext()->getFirstFileEntry()->setLength(length);
    queue.addReservedGroup(group);
    return group;
  }

  /// An active download with storage and open files, whose commands have all ended.
  Group activate(const std::string& name, int64_t length, const KeyVals& values = {},
                 const std::function<void(RequestGroup&)>& prepare = nullptr)
  {
    Group group = enqueue(name, length, values);
    queue.removeReservedGroup(group->getGID());
    group->setRequestGroupMan(&queue);
    group->setState(RequestGroup::STATE_ACTIVE);
    queue.addRequestGroup(group);
    if (prepare) {
      prepare(*group);
    }
    group->initPieceStorage();
    EXPECT_NE(group->createCheckIntegrityEntry(), nullptr);
    return group;
  }

  void fill() { queue.fillRequestGroupFromReserver(engine); }

  static std::vector<Group> contentOf(const RequestGroupList& list)
  {
    return {list.begin(), list.end()};
  }

  RequestGroupMan& queue = engine.getRequestGroupMan();
  std::vector<DownloadEvent> events;
  std::function<void(DownloadEvent, const RequestGroup&)> listener;

private:
  void onEvent(DownloadEvent event, const RequestGroup& group) override
  {
    events.push_back(event);
    if (listener) {
      listener(event, group);
    }
  }

  Notifier notifier_;
};

} // namespace korvo::test
