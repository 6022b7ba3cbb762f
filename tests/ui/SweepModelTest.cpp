// SPDX-License-Identifier: MIT
// The sweep's model behaves as Qt's item views need a model to, checked by Qt's own model tester
// through everything a sweep does to it: rows arriving one by one and sorted among their
// siblings, marks that change as answers come, gone rows added and taken away, a new sweep that
// empties it, and the find bar's filter between it and the view while all that happens.
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QLineEdit>
#include <QStringList>
#include <memory>
#include <vector>

#include "platform/Settings.h"
#include "platform/TreeFind.h"
#include "tests/support/DialogHarness.h"
#include "tests/support/ScriptedNetwork.h"

using namespace Qt::StringLiterals;
using testing_support::ScriptedNetwork;
using testing_support::ScriptedService;

namespace {

// What Qt's model tester reports, which it does as warnings of its own category.
class TesterReports {
public:
    TesterReports() : m_previous(qInstallMessageHandler(&TesterReports::Handle)) {
        s_reports = &m_reports;
    }
    ~TesterReports() {
        qInstallMessageHandler(m_previous);
        s_reports = nullptr;
    }
    const QStringList& Reports() const { return m_reports; }

private:
    static void Handle(QtMsgType, const QMessageLogContext& context, const QString& message) {
        if (s_reports && QByteArray(context.category) == "qt.modeltest") *s_reports << message;
    }
    static inline QStringList* s_reports = nullptr;
    QStringList m_reports;
    QtMessageHandler m_previous;
};

std::vector<ScriptedService> Office() {
    return {
        {"_ipp._tcp", "Lab Printer", "printer.local.", 631, {"txtvers=1", "note=a"}, {"10.0.0.1"}},
        {"_http._tcp", "Printer Setup", "printer.local.", 80, {"path=/setup"}, {"10.0.0.1"}},
        {"_http._tcp", "Café Web", "nas.local.", 8080, {"path=/"}, {"10.0.0.2"}},
        {"_rtsp._tcp", "Door Camera", "cam.local.", 554, {}, {"10.0.0.3", "10.0.0.4"}},
    };
}

std::vector<ScriptedService> OfficeLater() {
    auto services = Office();
    services[0].txt[1] = "note=b";
    services[1].port = 8080;
    services.erase(services.begin() + 3);
    services.push_back({"_smb._tcp", "Backups", "nas.local.", 445, {}, {"10.0.0.2"}});
    return services;
}

TEST(SweepModel, BehavesAsAnItemModelThroughEverythingASweepDoes) {
    TesterReports reports;
    testing_support::Harness h;
    h.Open();
    QAbstractItemModelTester model(&h.dlg->m_model,
                                   QAbstractItemModelTester::FailureReportingMode::Warning);
    QAbstractItemModelTester shown(h.View()->model(),
                                   QAbstractItemModelTester::FailureReportingMode::Warning);
    ScriptedNetwork(Office()).SweepToDone(h);

    // The find bar filters while a new sweep fills the tree and marks what changed.
    auto* bar = h.dlg->GetSafeHwnd()->findChild<platform::TreeFindBar*>(u"findBar"_s);
    ASSERT_NE(bar, nullptr);
    bar->Open();
    bar->Text()->setText(u"printer"_s);
    h.dlg->BrowseAgain();
    ScriptedNetwork(OfficeLater()).SweepToDone(h);
    ASSERT_TRUE(h.Status().startsWith(u"Done browsing. Since "_s)) << h.Status().toStdString();
    bar->Text()->setText(u"o"_s);
    bar->Close();

    // Another comparison takes the gone rows away and brings others; none takes them all away.
    auto home = std::make_shared<discovery::SweepRecord>(h.Engine().Record());
    home->types.erase(home->types.begin());
    h.dlg->CompareWith(home, u"home.json"_s);
    h.dlg->CompareWith(std::make_shared<discovery::SweepRecord>(*h.Engine().PreviousSweep()),
                       u"office.json"_s);
    h.dlg->CompareWith(nullptr, {});
    h.dlg->BrowseAgain();
    ScriptedNetwork({}).SweepToDone(h);

    EXPECT_TRUE(reports.Reports().isEmpty()) << reports.Reports().join(u'\n').toStdString();
}

// With no window the engine fills the same model, and it holds up the same way.
TEST(SweepModel, TheModelOfASweepWithNoWindowBehavesTheSame) {
    TesterReports reports;
    testing_support::EngineHarness h;
    QAbstractItemModelTester model(&h.view.Model(),
                                   QAbstractItemModelTester::FailureReportingMode::Warning);
    h.Open();
    ScriptedNetwork(Office()).SweepToDone(h);
    h.Engine().BrowseAgain();
    ScriptedNetwork(OfficeLater()).SweepToDone(h);
    EXPECT_EQ(testing_support::MarkedOutline(h.Root()).count(u"\t[gone]"_s), 2);
    EXPECT_TRUE(reports.Reports().isEmpty()) << reports.Reports().join(u'\n').toStdString();
}

// While watched, rows come, go, change and come back under the find bar's filter: the models
// hold up, and what the filter shows follows them with their marks.
TEST(SweepModel, RowsThatComeAndGoWhileWatchedKeepTheModelsAndTheFilterRight) {
    TesterReports reports;
    platform::AppSettings()->setValue(u"Browse/watch"_s, true);
    testing_support::Harness h;
    h.Open();
    platform::AppSettings()->remove(u"Browse/watch"_s);
    QAbstractItemModelTester model(&h.dlg->m_model,
                                   QAbstractItemModelTester::FailureReportingMode::Warning);
    QAbstractItemModelTester shown(h.View()->model(),
                                   QAbstractItemModelTester::FailureReportingMode::Warning);
    ScriptedNetwork network(Office());
    network.SweepToDone(h);
    ASSERT_TRUE(h.Engine().Watching());

    auto* bar = h.dlg->GetSafeHwnd()->findChild<platform::TreeFindBar*>(u"findBar"_s);
    ASSERT_NE(bar, nullptr);
    bar->Open();
    bar->Text()->setText(u"cam"_s);
    const auto visible = [&](const QString& name) {
        for (const testing_support::Row& row : testing_support::AllRows(h.Root()))
            if (row->text(0) == name) return h.Shown(row).isValid();
        return false;
    };
    EXPECT_TRUE(visible(u"Door Camera"_s));
    EXPECT_FALSE(visible(u"Lab Printer"_s));

    // A camera comes, the door camera goes, a printer changes and matches the filter by a TXT
    // entry; then the door camera comes back.
    network.Publish(h, {"_http._tcp", "Yard Cam", "yard.local.", 80, {}, {"10.0.0.9"}});
    network.Withdraw(h, "Door Camera");
    ScriptedService printer = Office()[0];
    printer.txt = {"txtvers=1", "note=camera"};
    network.Update(h, printer);
    network.Follow(h);
    EXPECT_TRUE(visible(u"Yard Cam"_s));
    EXPECT_TRUE(visible(u"Door Camera"_s));
    EXPECT_TRUE(visible(u"note=camera"_s));
    EXPECT_FALSE(visible(u"note=a"_s));
    const QString marked = testing_support::Outline(h.View()->model());
    EXPECT_TRUE(marked.contains(u"Yard Cam"_s)) << marked.toStdString();
    const auto markOf = [&](const QString& name) {
        for (const testing_support::Row& row : testing_support::AllRows(h.Root()))
            if (row->text(0) == name) return row->Mark();
        return discovery::Mark::None;
    };
    EXPECT_EQ(markOf(u"Yard Cam"_s), discovery::Mark::New);
    EXPECT_EQ(markOf(u"Door Camera"_s), discovery::Mark::Gone);
    EXPECT_EQ(markOf(u"Lab Printer"_s), discovery::Mark::Changed);
    network.Publish(h, Office()[3]);
    network.Follow(h);
    EXPECT_TRUE(visible(u"Door Camera"_s));
    bar->Close();
    h.dlg->BrowseAgain();
    network.SweepToDone(h);

    EXPECT_TRUE(reports.Reports().isEmpty()) << reports.Reports().join(u'\n').toStdString();
}

}  // namespace
