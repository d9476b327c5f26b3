/*
 * The main window of a backup viewer. Its start page lists the backups in the default folder and
 * any added through Browse, and Next loads the selected one through m_session. Its main page then
 * offers a data view for each category, plus an Advanced file tree whose checked files can be
 * exported. Every action runs its handler through guarded, and updateActions recomputes which
 * actions are enabled from the loaded index and from FParsing and m_loading. Loading, the password
 * prompt and the export all run on the GUI thread while pumping events, and each watches a cancel
 * flag that closeEvent sets before the window is allowed to go. The tree model reads the session's
 * tree, so it is reset before that tree is rebuilt or freed.
 */
#include "app/FormMain.h"

#include "app/Application.h"
#include "app/DmGlobal.h"
#include "app/DesktopOpen.h"
#include "app/ExportFiles.h"
#include "app/FormProgress.h"
#include "app/Icons.h"
#include "app/Language.h"
#include "app/UnlockBackup.h"
#include "backup/BackupCrypto.h"
#include "backup/BackupFileManager.h"
#include "backup/BackupInfo.h"
#include "backup/StoredCopies.h"
#include "chat/FormConversations.h"
#include "chat/FormMessages.h"
#include "chat/WechatAction.h"
#include "media/FormImage.h"
#include "media/FormVideo.h"
#include "media/FormPhoto.h"
#include "media/FormRecording.h"
#include "media/MediaFiles.h"
#include "tables/PersonalDataTables.h"
#include "util/DialogFolders.h"
#include "util/Error.h"
#include "util/EventPump.h"

#include <QAbstractEventDispatcher>
#include <QAction>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QProgressBar>
#include <QScopeGuard>
#include <QSet>
#include <QScopedValueRollback>
#include <QScreen>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QTreeView>
#include <QUrl>
#include <QVBoxLayout>

#include <openssl/crypto.h>

// Lets a raw TBackupInfo pointer be stored in a combo box item's QVariant; BackupInfo() reads it
// back, while m_backups owns the objects.
Q_DECLARE_METATYPE(TBackupInfo*)

namespace {

// Window caption; FormShow swaps in kChineseCaption whenever the user's language contains "zh".
const QString kCaption = QStringLiteral("Ferrowick 1.0");
// The product's name in Chinese ("iron wick" backup viewer), for Chinese users' caption.
const QString kChineseCaption = QStringLiteral("铁芯备份查看器 1.0");

// With an action, the button takes its text, enabled state and trigger from it; with an icon name,
// the text sits beside a 24x24 icon, otherwise the text stands alone. The 80x40 minimum may be
// lowered by callers, as Browse and Cancel do to 80x26.
QToolButton* makeToolButton(QWidget* parent, const QString& name, QAction* action,
                            const QString& icon = {})
{
    auto* button = new QToolButton(parent);
    button->setObjectName(name);
    if (action)
        button->setDefaultAction(action);
    if (!icon.isEmpty()) {
        button->setIcon(ilMainIcon(icon));
        button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    } else {
        button->setToolButtonStyle(Qt::ToolButtonTextOnly);
    }
    button->setIconSize(QSize(24, 24));
    button->setMinimumSize(80, 40);
    return button;
}

// A chat window's pictures and videos open in the image and playback windows on top of it.
template <typename ChatWindow>
void openMediaOnTop(ChatWindow& form)
{
    // Called from the view's navigation hook: failures stop here, in a box.
    form.openImage = [&form](const TExportFile& file) {
        // guarded(...) returns a callable that is invoked at once, so a failure to open the
        // picture ends inside this hook instead of travelling into the view.
        guarded([&] { ShowImageForm(file, &form); })();
    };
    form.openVideo = [&form](const TExportFile& file) {
        guarded([&] { ShowVideoForm(file, &form); })();
    };
}

} // namespace

// m_session is built on the same data module as m_dm. The three dialog hooks are members that the
// load and export code call instead of opening dialogs directly.
TFormMain::TFormMain(TdmGlobal& dm, QWidget* parent) : QWidget(parent), m_dm(dm), m_session(dm)
{
    // An empty hook selects defaultEventHook, so m_eventHook is never empty once loading or export
    // calls it.
    setEventHook({});
    // Returns an empty string when the dialog is cancelled, which btnBrowseClick treats as no
    // choice.
    chooseBackupFile = [this] {
        // The default backup folder when there is one; never a folder that does not exist.
        const QString backups = GetDefaultBackupDir();
        const QString file = QFileDialog::getOpenFileName(
            this, tr("Specify Backup Information File"),
            QFileInfo(backups).isDir() ? backups : dialogStartFolder(), tr("Plist(*.plist)"));
        rememberDialogFolder(file, true);
        return file;
    };
    // An empty result means no folder was chosen, and actExportExecute then stops without
    // exporting.
    chooseExportFolder = [this] {
        const QString folder =
            QFileDialog::getExistingDirectory(this, tr("Export To"), dialogStartFolder());
        rememberDialogFolder(folder, false);
        return folder;
    };
    // std::nullopt means the dialog was dismissed, which unlockBackup treats as giving up; an
    // accepted empty password is still returned as a value.
    askPassword = [this]() -> std::optional<QString> {
        bool ok = false;
        QString password = QInputDialog::getText(
            this, tr("Backup Password"), tr("This backup is encrypted. Enter its password:"),
            QLineEdit::Password, QString(), &ok);
        if (!ok)
            return std::nullopt;
        return password;
    };
    FormCreate();
}

// The model is reset first because it points into the session's records and tree shape, which
// unloadBackup frees.
TFormMain::~TFormMain()
{
    // The model reads the records and the shape, which go before the view and its model do.
    treeModel->reset();
    unloadBackup();
}

void TFormMain::FormCreate()
{
    // The order matters: the actions must exist before createLayout attaches them to buttons,
    // retranslateUi writes into widgets built there, and LoadBackupList fills cbbBackup.
    LoadLanguageFile();
    createActions();
    createLayout();
    retranslateUi();
    tbcMain->setCurrentWidget(tabStart);
    LoadBackupList();

    // Once a second, tmrUpdateTimer copies the session's progress into the bar while a backup is
    // being parsed.
    tmrUpdate = new QTimer(this);
    tmrUpdate->setInterval(1000);
    connect(tmrUpdate, &QTimer::timeout, this, guarded([this] { tmrUpdateTimer(); }));
    tmrUpdate->start();

    // Qt has no idle-time action updates: run them whenever the loop is about to wait, and
    // on a timer for the stretches (a load) in which it never waits.
    m_actionTimer = new QTimer(this);
    m_actionTimer->setInterval(100);
    connect(m_actionTimer, &QTimer::timeout, this, &TFormMain::updateActions);
    m_actionTimer->start();
    // instance() can be null when the thread has no dispatcher; the 100 ms timer then keeps the
    // actions current on its own.
    if (auto* dispatcher = QAbstractEventDispatcher::instance())
        connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this,
                &TFormMain::updateActions);
    // One run now, so the buttons start in the right state before the loop first waits.
    updateActions();
}

void TFormMain::createActions()
{
    // Each action is owned by the window, and its triggered signal calls the given member function
    // through guarded.
    auto make = [this](QAction*& action, const char* name, void (TFormMain::*execute)()) {
        action = new QAction(this);
        action->setObjectName(QLatin1String(name));
        connect(action, &QAction::triggered, this,
                guarded([this, execute] { (this->*execute)(); }));
    };
    make(actNext, "actNext", &TFormMain::actNextExecute);
    make(actPrev, "actPrev", &TFormMain::actPrevExecute);
    make(actCancel, "actCancel", &TFormMain::actCancelExecute);
    make(actHome, "actHome", &TFormMain::actHomeExecute);
    make(actExport, "actExport", &TFormMain::actExportExecute);
    make(actSms, "actSms", &TFormMain::actSmsExecute);
    make(actMessages, "actMessages", &TFormMain::actMessagesExecute);
    make(actCallHis, "actCallHis", &TFormMain::actCallHisExecute);
    make(actNotes, "actNotes", &TFormMain::actNotesExecute);
    make(actCalendar, "actCalendar", &TFormMain::actCalendarExecute);
    make(actContact, "actContact", &TFormMain::actContactExecute);
    make(actCamera, "actCamera", &TFormMain::actCameraExecute);
    make(actRecording, "actRecording", &TFormMain::actRecordingExecute);
    make(actWechat, "actWechat", &TFormMain::actWechatExecute);
    make(actWhatsApp, "actWhatsApp", &TFormMain::actWhatsAppExecute);
    // Only these five actions carry icons; the others show text only.
    actNext->setIcon(ilMainIcon(QStringLiteral("next")));
    actPrev->setIcon(ilMainIcon(QStringLiteral("prev")));
    actHome->setIcon(ilMainIcon(QStringLiteral("home")));
    actExport->setIcon(ilMainIcon(QStringLiteral("export")));
    actWechat->setIcon(ilMainIcon(QStringLiteral("wechat")));
}

void TFormMain::createLayout()
{
    setWindowTitle(kCaption);
    setWindowIcon(ilMainIcon(QStringLiteral("export")));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    tlbTop = new QToolBar(this);
    tlbTop->setObjectName(QStringLiteral("tlbTop"));
    btnClose = makeToolButton(tlbTop, QStringLiteral("btnClose"), nullptr, QStringLiteral("close"));
    connect(btnClose, &QToolButton::clicked, this, &QWidget::close);
    btnHome = makeToolButton(tlbTop, QStringLiteral("btnHome"), actHome, QStringLiteral("home"));
    tlbTop->addWidget(btnClose);
    tlbTop->addWidget(btnHome);
    layout->addWidget(tlbTop);

    // Two pages: tabStart and tabMain. actNextUpdate and actPrevUpdate decide which actions are
    // enabled by comparing currentWidget() against them.
    tbcMain = new QStackedWidget(this);
    tbcMain->setObjectName(QStringLiteral("tbcMain"));
    layout->addWidget(tbcMain, 1);

    // Start page: the backup list, Browse, and the loading row.
    tabStart = new QWidget(tbcMain);
    tabStart->setObjectName(QStringLiteral("tabStart"));
    auto* start = new QGridLayout(tabStart);
    start->setContentsMargins(8, 22, 8, 8);
    start->setHorizontalSpacing(6);
    start->setVerticalSpacing(10);
    lbl1 = new QLabel(tabStart);
    lbl1->setObjectName(QStringLiteral("lbl1"));
    cbbBackup = new QComboBox(tabStart);
    cbbBackup->setObjectName(QStringLiteral("cbbBackup"));
    cbbBackup->setMinimumWidth(345);
    // As wide as its longest entry: a name, its date and the encrypted mark are read whole.
    cbbBackup->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    btnBrowse = makeToolButton(tabStart, QStringLiteral("btnBrowse"), nullptr);
    btnBrowse->setMinimumSize(80, 26);
    connect(btnBrowse, &QToolButton::clicked, this, guarded([this] { btnBrowseClick(); }));
    lblImport = new QLabel(tabStart);
    lblImport->setObjectName(QStringLiteral("lblImport"));
    pbImport = new QProgressBar(tabStart);
    pbImport->setObjectName(QStringLiteral("pbImport"));
    pbImport->setRange(0, 100);
    pbImport->setValue(0);
    pbImport->setMinimumHeight(33);
    btnCancel = makeToolButton(tabStart, QStringLiteral("btnCancel"), actCancel);
    btnCancel->setMinimumSize(80, 26);
    // Row 0 holds the label, the list and Browse; row 1 the loading text across all three columns;
    // row 2 the progress bar across two columns with Cancel beside it.
    start->addWidget(lbl1, 0, 0);
    start->addWidget(cbbBackup, 0, 1);
    start->addWidget(btnBrowse, 0, 2);
    start->addWidget(lblImport, 1, 0, 1, 3);
    start->addWidget(pbImport, 2, 0, 1, 2);
    start->addWidget(btnCancel, 2, 2);
    // Column 1 (the list) takes the extra width, and the empty row 3 takes the extra height, so
    // the rows stay at the top.
    start->setColumnStretch(1, 1);
    start->setRowStretch(3, 1);
    tbcMain->addWidget(tabStart);

    // Main page: the Wizard and Advanced tabs.
    tabMain = new QWidget(tbcMain);
    tabMain->setObjectName(QStringLiteral("tabMain"));
    auto* mainLayout = new QVBoxLayout(tabMain);
    mainLayout->setContentsMargins(0, 0, 0, 0);
    tbcWizard = new QTabWidget(tabMain);
    tbcWizard->setObjectName(QStringLiteral("tbcWizard"));
    mainLayout->addWidget(tbcWizard);

    tabWizard = new QWidget(tbcWizard);
    tabWizard->setObjectName(QStringLiteral("tabWizard"));
    auto* wizard = new QVBoxLayout(tabWizard);
    wizard->setContentsMargins(0, 0, 0, 0);
    wizard->setSpacing(0);
    // Each wizard button spans the full width at a fixed 40 px height and is stacked in call
    // order; the stretch added after them keeps them at the top.
    auto wizardButton = [this, wizard](const QString& name, QAction* action,
                                       const QString& icon = {}) {
        QToolButton* button = makeToolButton(tabWizard, name, action, icon);
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        button->setFixedHeight(40);
        wizard->addWidget(button);
        return button;
    };
    btnContact = wizardButton(QStringLiteral("btnContact"), actContact);
    btnSMS = wizardButton(QStringLiteral("btnSMS"), actSms);
    btnMessages = wizardButton(QStringLiteral("btnMessages"), actMessages);
    btnCallHis = wizardButton(QStringLiteral("btnCallHis"), actCallHis);
    btnNotes = wizardButton(QStringLiteral("btnNotes"), actNotes);
    btnCalendar = wizardButton(QStringLiteral("btnCalendar"), actCalendar);
    btnCalendar->setVisible(false); // the calendar view is never offered
    btnCamera = wizardButton(QStringLiteral("btnCamera"), actCamera);
    btnRecording = wizardButton(QStringLiteral("btnRecording"), actRecording);
    btnWechat = wizardButton(QStringLiteral("btnWechat"), actWechat);
    btnWhatsApp = wizardButton(QStringLiteral("btnWhatsApp"), actWhatsApp);
    wizard->addStretch(1);
    tbcWizard->addTab(tabWizard, QString());

    tabAdv = new QWidget(tbcWizard);
    tabAdv->setObjectName(QStringLiteral("tabAdv"));
    auto* adv = new QVBoxLayout(tabAdv);
    adv->setContentsMargins(0, 0, 0, 0);
    adv->setSpacing(0);
    tlb1 = new QToolBar(tabAdv);
    tlb1->setObjectName(QStringLiteral("tlb1"));
    btnExport =
        makeToolButton(tlb1, QStringLiteral("btnExport"), actExport, QStringLiteral("export"));
    tlb1->addWidget(btnExport);
    adv->addWidget(tlb1);
    tvTree = new QTreeView(tabAdv);
    tvTree->setObjectName(QStringLiteral("tvTree"));
    // The model is a child of tvTree and dies with it; the destructor resets it before the session
    // it reads is unloaded.
    treeModel = new TFileTreeModel(tvTree);
    treeModel->setObjectName(QStringLiteral("treeModel"));
    tvTree->setModel(treeModel);
    tvTree->setIndentation(20);
    tvTree->setUniformRowHeights(true);
    tvTree->header()->setStretchLastSection(true);
    tvTree->header()->setDefaultSectionSize(100);
    tvTree->setStyleSheet(QStringLiteral("QTreeView::item { height: 25px; }"));
    adv->addWidget(tvTree, 1);
    tbcWizard->addTab(tabAdv, QString());
    tbcMain->addWidget(tabMain);

    // The expanding spacer pushes Previous and Next to the right end of the bottom bar.
    tlbBottom = new QToolBar(this);
    tlbBottom->setObjectName(QStringLiteral("tlbBottom"));
    auto* spacer = new QWidget(tlbBottom);
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    tlbBottom->addWidget(spacer);
    btnPrev = makeToolButton(tlbBottom, QStringLiteral("btnPrev"), actPrev, QStringLiteral("prev"));
    btnNext = makeToolButton(tlbBottom, QStringLiteral("btnNext"), actNext, QStringLiteral("next"));
    tlbBottom->addWidget(btnPrev);
    tlbBottom->addWidget(btnNext);
    layout->addWidget(tlbBottom);

    // Room for the backup list's entries and the wizard's buttons, within the screen.
    QSize size(900, 640);
    // Clamped to the available screen: on an 800x600 area, for example, 900x640 becomes 800x600.
    if (const QScreen* screen = this->screen())
        size = size.boundedTo(screen->availableGeometry().size());
    resize(size);
    // Centres the window by moving it so that the centre of its resized rect sits on the centre of
    // the screen's available area.
    if (const QScreen* screen = this->screen())
        move(screen->availableGeometry().center() - rect().center());
}

// Sets every visible text. It runs at creation and again on each LanguageChange, so any new text
// belongs here.
void TFormMain::retranslateUi()
{
    btnClose->setText(tr("Close"));
    lbl1->setText(tr("Select Backup"));
    btnBrowse->setText(tr("Browse"));
    lblImport->setText(tr("Parsing Backup ..."));
    tbcWizard->setTabText(tbcWizard->indexOf(tabWizard), tr("Wizard"));
    tbcWizard->setTabText(tbcWizard->indexOf(tabAdv), tr("Advanced"));
    treeModel->setHeaderText(tr("Backup"));
    actNext->setText(tr("Next"));
    actPrev->setText(tr("Previous"));
    actCancel->setText(tr("Cancel"));
    actHome->setText(tr("Home"));
    actExport->setText(tr("Export Files"));
    actSms->setText(tr("SMS"));
    actMessages->setText(tr("Messages"));
    actCallHis->setText(tr("Call History"));
    actNotes->setText(tr("Notes"));
    actCalendar->setText(tr("Calendar"));
    actContact->setText(tr("Contact"));
    actCamera->setText(tr("Camera"));
    actRecording->setText(tr("Recording"));
    actWechat->setText(tr("Wechat"));
    actWhatsApp->setText(tr("WhatsApp"));
}

void TFormMain::changeEvent(QEvent* event)
{
    // tbcMain is only set in createLayout, so this check keeps a language change that arrives
    // earlier from writing into widgets that are not yet built.
    if (event->type() == QEvent::LanguageChange && tbcMain)
        retranslateUi();
    QWidget::changeEvent(event);
}

void TFormMain::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    FormShow();
}

void TFormMain::FormShow()
{
    // Checked on every show, so this caption replaces the one set in createLayout.
    if (GetUserLanguage().contains(QLatin1String("zh")))
        setWindowTitle(kChineseCaption);
}

// Stops whatever is running, in this order, before the window may go.
void TFormMain::closeEvent(QCloseEvent* event)
{
    // An export reads the stored copies: it stops first, and the window closes after it.
    if (m_exportCancel) {
        *m_exportCancel = true;
        // The event is refused here; actExportExecute sees m_closeAfterExport and calls close
        // again once the export has returned and m_exportCancel is null again.
        m_closeAfterExport = true;
        event->ignore();
        return;
    }
    // Closing mid-load stops the load, so the program ends without reading on.
    if (FParsing)
        actCancelExecute();
    // Set when the password prompt or key derivation is running, so that unlockBackup gives up
    // instead of asking again.
    if (m_unlockCancel)
        *m_unlockCancel = true;
    // m_loading also covers the stretch before reading starts, when FParsing is still false.
    if (m_loading)
        m_session.cancel();
    // Keeps actNextExecute from switching to the main page once the interrupted load returns.
    FCancel = FCancel || m_loading;
    unloadBackup();
    event->accept();
}

void TFormMain::LoadLanguageFile()
{
    try {
        LoadUserLanguage();
    } catch (const Error& e) {
        // Without its table the program is still usable, in English.
        qWarning("%s", e.what());
    }
}

// Returns null when nothing is selected (index -1); the pointer stays owned by m_backups.
TBackupInfo* TFormMain::BackupInfo() const
{
    const int index = cbbBackup->currentIndex();
    return index < 0 ? nullptr : cbbBackup->itemData(index).value<TBackupInfo*>();
}

void TFormMain::setEventHook(EventHook hook)
{
    m_eventHook = hook ? std::move(hook) : defaultEventHook();
}

// The default pumps events through an EventPump built with kEventInterval, the same interval that
// the export uses between calls to processPendingEvents.
TFormMain::EventHook TFormMain::defaultEventHook()
{
    return EventPump(int(kEventInterval));
}

void TFormMain::processPendingEvents()
{
    QCoreApplication::processEvents();
}

// Takes ownership of info, then relabels every entry, because adding one can change how earlier
// entries must be told apart.
void TFormMain::addBackup(std::unique_ptr<TBackupInfo> info)
{
    // The raw pointer is taken before the move; it stays valid because moving the unique_ptr keeps
    // the same object.
    cbbBackup->addItem(QString(), QVariant::fromValue(info.get()));
    m_backups.push_back(std::move(info));
    // Entries that would read alike are told apart by their folders; the tooltip names it.
    std::vector<const TBackupInfo*> infos;
    for (const auto& b : m_backups)
        infos.push_back(b.get());
    const QStringList texts = backupListTexts(infos);
    // texts[i] and infos[i] match combo index i because items and m_backups are appended in the
    // same order and nothing here removes either.
    for (int i = 0; i < cbbBackup->count(); ++i) {
        cbbBackup->setItemText(i, texts[i]);
        cbbBackup->setItemData(i, QDir::toNativeSeparators(infos[size_t(i)]->FBackupPath),
                               Qt::ToolTipRole);
    }
}

// Each backup found in the default folder becomes one entry, in the order LoadBackupInfos returns
// them.
void TFormMain::LoadBackupList()
{
    // A missing default folder gives an empty list; Browse still works.
    for (auto& info : LoadBackupInfos(GetDefaultBackupDir()))
        addBackup(std::move(info));
    // The first backup is selected, so Next is the first click.
    cbbBackup->setCurrentIndex(cbbBackup->count() > 0 ? 0 : -1);
}

void TFormMain::btnBrowseClick()
{
    // The backup folder is the one holding the chosen plist: ".../X/Info.plist" gives ".../X".
    const QString file = chooseBackupFile();
    if (file.isEmpty())
        return;
    try {
        // When building the TBackupInfo throws, nothing is added and the message is shown; on
        // success the new entry is selected.
        addBackup(std::make_unique<TBackupInfo>(QFileInfo(file).absolutePath()));
        cbbBackup->setCurrentIndex(cbbBackup->count() - 1);
    } catch (const std::exception&) {
        ShowMessage(QStringLiteral("no backup found!"));
    }
    // Runs after failure as well, so Next reflects the current selection at once.
    updateActions();
}

// Accepts a backup folder or a file inside one, adds and selects it, then starts the load as if
// Next had been clicked.
void TFormMain::openBackupFolder(const QString& folder)
{
    const QFileInfo given(folder);
    try {
        // A file path gives its folder and a folder path is taken whole, so ".../X/Info.plist" and
        // ".../X" both open ".../X".
        addBackup(std::make_unique<TBackupInfo>(given.isFile() ? given.absolutePath()
                                                              : given.absoluteFilePath()));
    } catch (const std::exception&) {
        ShowMessage(QStringLiteral("no backup found!"));
        return;
    }
    cbbBackup->setCurrentIndex(cbbBackup->count() - 1);
    updateActions();
    // Deferred to the event loop, so the load starts after the caller has returned rather than
    // inside it.
    QTimer::singleShot(0, actNext, &QAction::trigger);
}

void TFormMain::actNextExecute()
{
    // Events pumped during a load can deliver a second Next; the running load is left alone.
    if (m_loading)
        return;
    // Declared before the rollback, so it is destroyed after it: m_loading is already false when
    // updateActions runs, on every exit including a throw.
    const auto refresh = qScopeGuard([this] { updateActions(); });
    const QScopedValueRollback loading(m_loading, true);
    // FCancel is cleared for each load; Cancel, closing the window, or session.load returning
    // false sets it again.
    FCancel = false;
    try {
        LoadBackup();
    } catch (...) {
        // The error box follows; the Start page is idle again behind it.
        FParsing = false;
        // Rethrown so that guarded reports it; the page stays on Start.
        throw;
    }
    // The page changes only for a load that ran to its end without being cancelled.
    if (!FCancel) {
        tbcMain->setCurrentWidget(tabMain);
        tbcWizard->setCurrentWidget(tabWizard);
    }
    FParsing = false;
}

// Throws when nothing is selected. Otherwise it loads the backup into m_session with hooks for
// event pumping, unlocking and the start of reading, and attaches whatever tree was built.
void TFormMain::LoadBackup()
{
    const TBackupInfo* info = BackupInfo();
    if (!info)
        throw Error(QStringLiteral("no backup selected"));
    // The model reads the session's tree: it lets go before the session starts again, and
    // shows what was built also when building stops early or fails.
    treeModel->reset();
    // Runs on return and on throw alike, so a partial tree is still shown after a failure or a
    // cancel.
    const auto attach = qScopeGuard([this] {
        if (m_session.hasTree())
            treeModel->setTree(&m_session.treeShape());
    });
    TBackupSession::LoadHooks hooks;
    // Pumps events during the load, which is how Cancel, close and the progress timer get to run.
    hooks.event = [this] { m_eventHook(); };
    hooks.unlock = [this](const TKeybag& keybag) { return unlockBackup(keybag); };
    // Until reading starts, the session may still be asking for a password; from here the progress
    // row and Cancel are shown.
    hooks.readingStarted = [this] {
        FParsing = true;
        updateActions();
    };
    // A false result counts as a cancel, so actNextExecute stays on the Start page.
    if (!m_session.load(info->FBackupPath, hooks))
        FCancel = true; // back to the Start page
}

// Asks for the password until keys are derived, the prompt is dismissed, or the unlock is
// cancelled; a wrong password shows a message and asks again.
std::unique_ptr<TBackupKeys> TFormMain::unlockBackup(const TKeybag& keybag)
{
    std::atomic_bool cancel{false};
    // closeEvent reaches the local flag through this pointer; the guard below clears it before the
    // flag goes out of scope.
    m_unlockCancel = &cancel;
    const auto done = qScopeGuard([this] { m_unlockCancel = nullptr; });
    for (;;) {
        std::optional<QString> password = askPassword();
        // The flag is checked after the dialog too, so closing the window while the prompt is open
        // ends the loop.
        if (!password || cancel)
            return nullptr;
        // The UTF-8 copy is used for derivation, the QString is overwritten with zeros at once,
        // and the bytes are cleansed right after the call.
        QByteArray bytes = password->toUtf8();
        password->fill(QChar(0));
        std::unique_ptr<TBackupKeys> keys;
        const TUnlockResult result = deriveBackupKeys(bytes, keybag, this, cancel, keys);
        OPENSSL_cleanse(bytes.data(), size_t(bytes.size()));
        switch (result) {
        case TUnlockResult::urUnlocked:
            return keys;
        case TUnlockResult::urCancelled:
            return nullptr;
        // Falls back into the loop and asks again; the result itself brings no keys.
        case TUnlockResult::urWrongPassword:
            ShowMessage(QStringLiteral("The password is not correct for this backup"));
            break;
        }
    }
}

void TFormMain::unloadBackup()
{
    m_session.unload();
}

// Empties the session and returns to Start.
void TFormMain::actPrevExecute()
{
    unloadBackup();
    tbcMain->setCurrentWidget(tabStart);
    updateActions();
}

// Asks the session to stop, and hides the progress row at once by clearing FParsing. m_loading
// stays true until actNextExecute returns, which keeps Next disabled meanwhile.
void TFormMain::actCancelExecute()
{
    m_session.cancel();
    // Also read by closeEvent and actNextExecute: a set FCancel keeps the load from moving on to
    // the main page.
    FCancel = true;
    FParsing = false;
    updateActions();
}

void TFormMain::actHomeExecute()
{
    openDocumentation();
}

void TFormMain::tmrUpdateTimer()
{
    // Only once the session has a catalog; the progress value is rounded onto the bar's 0 to 100
    // range.
    if (FParsing && m_session.catalog())
        pbImport->setValue(qRound(m_session.progress()));
}

// Enabling rules.

void TFormMain::updateActions()
{
    // Every rule reads the current state afresh, so the order of these calls does not matter.
    actNextUpdate();
    actPrevUpdate();
    actCancelUpdate();
    actSmsUpdate();
    actMessagesUpdate();
    actCallHisUpdate();
    actNotesUpdate();
    actCalendarUpdate();
    actContactUpdate();
    actCameraUpdate();
    actRecordingUpdate();
    actWechatUpdate();
    actWhatsAppUpdate();
}

// Enabled only on the Start page, with a backup selected, and when no load is parsing or still on
// the stack.
void TFormMain::actNextUpdate()
{
    // Also off while a cancelled load is still unwinding, so no second load starts under it.
    actNext->setEnabled(tbcMain->currentWidget() == tabStart && cbbBackup->currentIndex() >= 0 &&
                        !FParsing && !m_loading);
}

void TFormMain::actPrevUpdate()
{
    actPrev->setEnabled(tbcMain->currentWidget() == tabMain);
}

// Cancel, the progress bar and its label are visible exactly while FParsing is set.
void TFormMain::actCancelUpdate()
{
    actCancel->setEnabled(FParsing);
    btnCancel->setVisible(FParsing);
    pbImport->setVisible(FParsing);
    lblImport->setVisible(FParsing);
}

// SMS and Messages both depend on the same database field, so they are enabled together.
void TFormMain::actSmsUpdate()
{
    actSms->setEnabled(!index().FsmsDbFile.isEmpty());
}

void TFormMain::actMessagesUpdate()
{
    actMessages->setEnabled(!index().FsmsDbFile.isEmpty());
}

// Enabled by either call database, or by the left-out case, which actCallHisExecute explains with
// a message.
void TFormMain::actCallHisUpdate()
{
    // Also where the phone left the call history out: the click says why it is missing.
    actCallHis->setEnabled(!index().FcallHistoryDbFile.isEmpty() ||
                           !index().FcallRecordsDbFile.isEmpty() || m_session.callHistoryLeftOut());
}

void TFormMain::actNotesUpdate()
{
    // Either notes database is enough; actNotesExecute prefers the note store.
    actNotes->setEnabled(!index().FnotesDbFile.isEmpty() || !index().FnoteStoreDbFile.isEmpty());
}

void TFormMain::actCalendarUpdate()
{
    actCalendar->setEnabled(!index().FcalendarDbFile.isEmpty());
}

void TFormMain::actContactUpdate()
{
    actContact->setEnabled(!index().FcontactsDbFile.isEmpty());
}

void TFormMain::actCameraUpdate()
{
    actCamera->setEnabled(index().FHasCamera);
}

void TFormMain::actRecordingUpdate()
{
    // Any one of the recordings database, the voice memos database or the loose voice memo files
    // enables the view.
    actRecording->setEnabled(!index().FRecordingDb.isEmpty() ||
                             !index().FvoiceMemosDbFile.isEmpty() ||
                             !index().FVoiceMemoFiles.isEmpty());
}

void TFormMain::actWechatUpdate()
{
    actWechat->setEnabled(!index().FWechatDbFile.isEmpty());
}

void TFormMain::actWhatsAppUpdate()
{
    actWhatsApp->setEnabled(!index().FWhatsAppDbFile.isEmpty());
}

// The data views. Each opens its window from the index: RealFileName of the field named in
// its enabling rule.

void TFormMain::actSmsExecute()
{
    // The table is opened on what readableDatabase gives for the SMS field.
    showSmsTable(m_dm, m_session.readableDatabase(index().FsmsDbFile), this);
}

void TFormMain::actMessagesExecute()
{
    // The form resolves tree paths through FRecordDict, and openMediaOnTop makes its pictures and
    // videos open on top of it.
    ShowMessagesForm(
        m_session.copies(),
        [this](const QString& treePath) { return index().FRecordDict.value(treePath); },
        index().FsmsDbFile, index().FcontactsDbFile, this,
        openMediaOnTop<TFormMessages>);
}

void TFormMain::actWhatsAppExecute()
{
    ShowWhatsAppForm(
        m_session.copies(),
        [this](const QString& path) {
            // Keys are the domain, a slash and the path: domain "D" with path "a/b.jpg" looks up
            // "D/a/b.jpg".
            return index().FWhatsAppFiles.value(index().FWhatsAppDomain + u'/' + path);
        },
        index().FWhatsAppDbFile, index().FcontactsDbFile, this,
        openMediaOnTop<TFormConversations>);
}

// The call records database is tried first, then the call history database; if neither can be
// read, a message says why.
void TFormMain::actCallHisExecute()
{
    // Names come from the address book where it can be read; the calls are shown without.
    const QString contacts = m_session.hasReadable(index().FcontactsDbFile)
                                 ? m_session.readableDatabase(index().FcontactsDbFile)
                                 : QString();
    // The address book is optional: contacts stays empty when it cannot be read, and the calls are
    // shown without names.
    if (m_session.hasReadable(index().FcallRecordsDbFile)) {
        showCallRecordsTable(m_dm, m_session.readableDatabase(index().FcallRecordsDbFile), contacts,
                             this);
        return;
    }
    if (m_session.hasReadable(index().FcallHistoryDbFile)) {
        showCallHistoryTable(m_dm, m_session.readableDatabase(index().FcallHistoryDbFile), contacts,
                             this);
        return;
    }
    // The explanation applies only when both fields are empty and the session reports the call
    // history as left out; a field that is set but unreadable falls through to the general
    // message.
    if (index().FcallRecordsDbFile.isEmpty() && index().FcallHistoryDbFile.isEmpty() &&
        m_session.callHistoryLeftOut()) {
        ShowMessage(QStringLiteral("This backup is not encrypted. iPhones with iOS 13 or later "
                                   "put their call history only into encrypted backups: make an "
                                   "encrypted backup to see it."));
        return;
    }
    ShowMessage(QStringLiteral("This backup does not contain the call history."));
}

void TFormMain::actNotesExecute()
{
    // The note store wins when both notes databases are readable.
    if (m_session.hasReadable(index().FnoteStoreDbFile)) {
        showNoteStoreTable(m_dm, m_session.readableDatabase(index().FnoteStoreDbFile), this);
        return;
    }
    if (!m_session.hasReadable(index().FnotesDbFile)) {
        ShowMessage(QStringLiteral("This backup does not contain the notes."));
        return;
    }
    showNotesTable(m_dm, m_session.readableDatabase(index().FnotesDbFile), this);
}

void TFormMain::actCalendarExecute()
{
    if (!m_session.hasReadable(index().FcalendarDbFile)) {
        ShowMessage(QStringLiteral("This backup does not contain the calendar."));
        return;
    }
    showCalendarTable(m_dm, m_session.readableDatabase(index().FcalendarDbFile), this);
}

void TFormMain::actContactExecute()
{
    if (!m_session.hasReadable(index().FcontactsDbFile)) {
        ShowMessage(QStringLiteral("This backup does not contain the contacts."));
        return;
    }
    showContactTable(m_dm, m_session.readableDatabase(index().FcontactsDbFile), this);
}

// Lists the column-0 children of node; the export walk starts from childNodes() for the top-level
// rows.
QModelIndexList TFormMain::childNodes(const QModelIndex& node) const
{
    QModelIndexList children;
    const int count = treeModel->rowCount(node);
    children.reserve(count);
    for (int i = 0; i < count; ++i)
        children.append(treeModel->index(i, 0, node));
    return children;
}

// Returns the first node whose display text matches exactly, or an invalid index when none does.
QModelIndex TFormMain::FindNode(const QModelIndexList& nodes, const QString& text)
{
    for (const QModelIndex& node : nodes)
        if (node.data(Qt::DisplayRole).toString() == text)
            return node;
    return {};
}

// Invalid indexes are dropped and the rest become tree node ids. The counts are added to
// m_keylessFiles and m_copylessFiles, which the caller must reset first.
void TFormMain::collectFiles(const QModelIndexList& nodes, std::vector<TExportFile>& list,
                             bool (*wanted)(const QString& name))
{
    std::vector<int> ids;
    ids.reserve(size_t(nodes.size()));
    for (const QModelIndex& node : nodes)
        if (node.isValid())
            ids.push_back(treeModel->nodeOf(node));
    m_session.collectFiles(ids, wanted, FExportPath, list, m_keylessFiles, &m_copylessFiles);
}

void TFormMain::CollectMedia(const QModelIndexList& nodes, std::vector<TExportFile>& list)
{
    collectFiles(nodes, list, isCameraMediaName);
}

void TFormMain::CollectRecordings(const QModelIndexList& nodes, std::vector<TExportFile>& list)
{
    collectFiles(nodes, list, isRecordingName);
}

// Counters are reset here so reportKeylessFiles only counts this collection; the guard frees the
// list on every exit.
void TFormMain::actCameraExecute()
{
    std::vector<TExportFile> list;
    const auto freeList = qScopeGuard([&list] { FreeExportList(list); });
    m_keylessFiles = 0;
    m_copylessFiles = 0;
    // A false result shows nothing and skips the counts.
    if (!m_session.collectCameraRoll(FExportPath, list, m_keylessFiles, &m_copylessFiles))
        return;
    reportKeylessFiles();
    // Thumbnails are kept in a "thumbnails" folder under the stored copies' work path.
    ShowPhotoForm(list, this, [this](const QString& file) { return m_session.readableMedia(file); },
                  QDir(m_session.copies().workPath()).filePath(QStringLiteral("thumbnails")));
}

void TFormMain::actRecordingExecute()
{
    std::vector<TExportFile> list;
    const auto freeList = qScopeGuard([&list] { FreeExportList(list); });
    QStringList captions;
    m_keylessFiles = 0;
    m_copylessFiles = 0;
    const auto found = m_session.collectRecordings(
        FExportPath, list, captions, m_keylessFiles, [](const QString& text) { ShowMessage(text); },
        &m_copylessFiles);
    // When neither source is found the view stays closed; messages about why come through the
    // callback.
    if (!found.folder && !found.voiceMemos)
        return;
    reportKeylessFiles();
    // Voice memos that were found but yielded no files end in this message; a recordings folder
    // opens the view even when the list is empty.
    if (list.empty() && !found.folder) {
        ShowMessage(QStringLiteral("This backup does not contain the voice memos."));
        return;
    }
    ShowRecordingForm(
        list, this, [this](const QString& file) { return m_session.readableMedia(file); },
        captions);
}

// Two separate messages, each shown only when its count is above zero.
void TFormMain::reportKeylessFiles()
{
    if (m_keylessFiles > 0)
        ShowMessage(QStringLiteral("%1 files are not shown: the backup holds no usable key for them")
                        .arg(m_keylessFiles));
    if (m_copylessFiles > 0)
        ShowMessage(QStringLiteral("%1 files are not shown: the backup holds no stored copy of them")
                        .arg(m_copylessFiles));
}

// Only the part of FRecordDict below that application's folder is passed on, so lookups stay
// inside it.
void TFormMain::actWechatExecute()
{
    // The chat window looks up only the files of WeChat's folders.
    const QHash<QString, QString> wechatFiles =
        index().FRecordDict.below(u"Applications/com.tencent.xin");
    // The index fields go through by reference, and the group files as a pointer into the
    // session's index.
    TRecordIndex& index = m_session.index();
    ::actWechatExecute(this, index.FWechatDbs, index.FWechatRoots, index.FWechatDbFile,
                       index.FWechatRoot, wechatFiles, m_session.copies(),
                       &index.FWechatGroupFiles);
}

// File tree and export.

void TFormMain::SetCheckedRecursive(const QModelIndex& node, Qt::CheckState state)
{
    treeModel->setCheckedRecursive(node, state);
}

// Depth-first walk that adds each checked leaf's export entry to list and each unexportable one to
// skipped. A leaf is taken only when it carries a record index within range, its check state is
// exactly Checked, and a catalog is loaded.
void TFormMain::CollectCheckedFiles(const QModelIndexList& nodes, std::vector<TExportFile>& list,
                                    std::vector<TExportSkip>* skipped)
{
    const TBackupFileRecords* records =
        m_session.catalog() ? &m_session.catalog()->Records() : nullptr;
    for (const QModelIndex& node : nodes) {
        // A false hook ends only this level, but the caller's loop asks the hook again at its next
        // node and gets false again, so the whole walk unwinds.
        if (m_collectHook && !m_collectHook())
            return;
        // Nodes with children are folders: only their leaves are collected, whatever the folder's
        // own check state.
        if (treeModel->hasChildren(node)) {
            CollectCheckedFiles(childNodes(node), list, skipped);
            continue;
        }
        const QVariant index = node.data(kRecordIndexRole);
        // Partially checked leaves, and leaves without a record index, are passed over.
        if (!index.isValid() || node.data(Qt::CheckStateRole).toInt() != Qt::Checked || !records)
            continue;
        const qsizetype i = index.toLongLong();
        // An index outside the records is skipped without any note.
        if (i < 0 || size_t(i) >= records->size())
            continue;
        // exportEntryFor gives either a file to copy or a reason it cannot be exported.
        auto entry = exportEntryFor(m_session.backupPath(), records->key(size_t(i)),
                                    records->kind(size_t(i)), FExportPath,
                                    node.data(kTreePathRole).toString());
        if (auto* file = std::get_if<TExportFile>(&entry))
            list.push_back(std::move(*file));
        else if (skipped)
            skipped->push_back(std::get<TExportSkip>(std::move(entry)));
    }
}

// Checks that files are selected and the target lies outside the backup, then walks the tree for
// checked files and copies them behind a modal progress window. It ends with a summary, a cancel
// note, or a deferred close.
void TFormMain::actExportExecute()
{
    if (!treeModel->anyFileChecked()) {
        ShowMessage(QStringLiteral("Nothing to export: check the files to export in the tree "
                                   "first."));
        return;
    }
    const QString folder = chooseExportFolder();
    if (folder.isEmpty())
        return;
    // Nothing is ever written into a backup.
    const QString& backupPath = m_session.backupPath();
    // isInsideFolder decides whether the chosen folder lies within the backup's own path.
    if (!backupPath.isEmpty() && isInsideFolder(folder, backupPath))
        throw Error(QStringLiteral("cannot export into the backup folder %1").arg(backupPath));
    // With the trailing slash, file names can be appended directly to FExportPath.
    FExportPath = folder + QLatin1Char('/');

    std::vector<TExportFile> list;
    const auto freeList = qScopeGuard([&list] { FreeExportList(list); });
    std::vector<TExportSkip> skipped; // checked files that cannot be exported at all

    // The copying runs here, handling pending events between chunks: the stored copies are
    // read through objects of this thread. The progress window is modal, so nothing else can
    // start meanwhile; closing the main window cancels the export first.
    bool cancel = false;
    TFormProgress progress(this);
    // Application-modal, so no other action can start while the copy pumps events.
    progress.setWindowModality(Qt::ApplicationModal);
    progress.setCancellable(QStringLiteral("Exporting files ..."));
    connect(&progress, &TFormProgress::cancelled, &progress, [&cancel] { cancel = true; });
    // closeEvent reaches the cancel flag only while this runs; the rollback restores the old value
    // on every exit.
    const QScopedValueRollback exporting(m_exportCancel, &cancel);
    const QLocale locale;
    QElapsedTimer sincePump;
    QElapsedTimer sinceShown;
    sincePump.start();
    const auto show = [&](const TExportProgress& p) {
        // Bytes drive the bar when the total is known, otherwise files do: 3 of 8 files with no
        // byte total gives 37.5. The max with 1 keeps an empty list at 0 instead of dividing by
        // zero.
        progress.setProgress(p.bytes > 0 ? 100.0 * double(p.bytesDone) / double(p.bytes)
                                         : 100.0 * p.filesDone / std::max(1, p.files));
        progress.setText(tr("%1 of %2 files, %3 of %4")
                             .arg(p.filesDone)
                             .arg(p.files)
                             .arg(locale.formattedDataSize(p.bytesDone, 1,
                                                           QLocale::DataSizeTraditionalFormat),
                                  locale.formattedDataSize(p.bytes, 1,
                                                           QLocale::DataSizeTraditionalFormat)));
    };
    // Called by the copier between chunks; returning false stops it.
    const auto report = [&](const TExportProgress& p) {
        // The texts change a few times a second at most; a small file is done far faster.
        if (!sinceShown.isValid() || sinceShown.elapsed() >= 100) {
            show(p);
            sinceShown.start();
        }
        m_eventHook();
        // Pending events are processed at most once per kEventInterval ms, which keeps Cancel and
        // close responsive without slowing the copy.
        if (sincePump.elapsed() >= kEventInterval) {
            processPendingEvents();
            sincePump.start();
        }
        return !cancel;
    };
    // A large tree takes a while to walk: the window shows how many files it has found.
    progress.setProgress(0);
    progress.setText(tr("Collecting the checked files: %1").arg(0));
    progress.show();
    m_collectHook = [&] {
        // Between pump intervals it only returns the cancel state, so walking a large tree stays
        // fast.
        if (sincePump.elapsed() < kEventInterval)
            return !cancel;
        if (!sinceShown.isValid() || sinceShown.elapsed() >= 100) {
            progress.setText(tr("Collecting the checked files: %1").arg(list.size()));
            sinceShown.start();
        }
        processPendingEvents();
        sincePump.start();
        return !cancel;
    };
    {
        // The hook captures locals by reference, so it is cleared when this block ends, including
        // by a throw.
        const auto noHook = qScopeGuard([this] { m_collectHook = {}; });
        CollectCheckedFiles(childNodes(), list, &skipped);
    }
    // Cancelled or closed during collection: nothing was copied, so the note reports 0 of the
    // collected count.
    if (cancel || m_closeAfterExport) {
        progress.hide();
        if (m_closeAfterExport)
            QTimer::singleShot(0, this, &QWidget::close);
        else
            ShowMessage(QStringLiteral("Export cancelled: %1 of %2 files exported")
                            .arg(0)
                            .arg(list.size()));
        return;
    }
    // Invalidated so the first report call updates the text immediately; the bar and text start
    // again from zero.
    sinceShown.invalidate();
    show({0, int(list.size()), 0, 0});
    const TExportOutcome outcome =
        CopyExportFilesWithProgress(list, m_session.storedCopies(), report);
    progress.hide();
    // A close requested during the copy takes priority: no summary is shown.
    if (m_closeAfterExport) {
        // The user closed the window meanwhile: the export stopped, and the window goes now.
        QTimer::singleShot(0, this, &QWidget::close);
        return;
    }
    if (outcome.cancelled) {
        ShowMessage(QStringLiteral("Export cancelled: %1 of %2 files exported")
                        .arg(outcome.exported)
                        .arg(list.size()));
        return;
    }
    // Every checked file is either exported or named with the reason it was not.
    const int checked = int(list.size() + skipped.size());
    skipped.insert(skipped.end(), outcome.skips.begin(), outcome.skips.end());
    const TExportReport done = exportReport(checked, outcome.exported, skipped, FExportPath);
    ShowMessage(done.text, done.details);
}
