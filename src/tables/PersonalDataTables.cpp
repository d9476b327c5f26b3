/*
 * Opens the table window for each kind of phone database: each function pairs a database path with
 * the statements that read it and hands both to the SQL form, which shows the last statement's
 * rows. The SMS, call-record and note-store tables choose their statements from the database's
 * schema; the others use fixed ones. Only the contact table builds the form itself, so that it can
 * add a vCard export.
 */
#include "tables/PersonalDataTables.h"

#include "tables/FormSQL.h"
#include "tables/PersonalDataQueries.h"
#include "tables/VCard.h"
#include "tables/CsvWriter.h"
#include "util/Sqlite.h"

#include <QStringList>

void showSmsTable(TdmGlobal& dm, const QString& smsDb, QWidget* parent)
{
    ShowSQLForm(dm, smsDb, smsTableStatements(smsDb), parent);
}

void showCallHistoryTable(TdmGlobal& dm, const QString& callHistoryDb, const QString& contactsDb,
                          QWidget* parent)
{
    const QStringList statements = callHistoryStatements(contactsDb);
    ShowSQLForm(dm, callHistoryDb, statements, parent);
}

void showCallRecordsTable(TdmGlobal& dm, const QString& callRecordsDb, const QString& contactsDb,
                          QWidget* parent)
{
    ShowSQLForm(dm, callRecordsDb, callRecordTableStatements(callRecordsDb, contactsDb), parent);
}

void showNoteStoreTable(TdmGlobal& dm, const QString& noteStoreDb, QWidget* parent)
{
    ShowSQLForm(dm, noteStoreDb, noteStoreTableStatements(noteStoreDb), parent);
}

void showNotesTable(TdmGlobal& dm, const QString& notesDb, QWidget* parent)
{
    const QStringList statements = notesStatements();
    ShowSQLForm(dm, notesDb, statements, parent);
}

void showCalendarTable(TdmGlobal& dm, const QString& calendarDb, QWidget* parent)
{
    const QStringList statements = calendarStatements();
    ShowSQLForm(dm, calendarDb, statements, parent);
}

void showContactTable(TdmGlobal& dm, const QString& contactsDb, QWidget* parent)
{
    const QStringList statements = contactStatements();
    TFormSQL form(dm, contactsDb, statements, parent);
    // The lambda keeps its own copy of the path, so the address book is read again when the user
    // saves, not when the window opens.
    form.saveVCard = [contactsDb](const QString& file) {
        writeFileReplacing(file, addressBookVCards(contactsDb));
    };
    form.initGUI();
    form.exec();
}
