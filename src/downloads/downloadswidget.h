#pragma once

// The table of the download manager: one row per download record, refreshed
// from the download list; rows act on their record by its identity (kept in
// the row's items), never by the row's index or the record's "File", so
// that neither a refresh still pending nor another record of the same name
// can turn an action onto another download or its file. A file is deleted
// or shown only by the record whose download made it, and deleted only
// after the operator has said yes.

#include <QJsonObject>
#include <QMutex>
#include <QWidget>

class DownloadsList;
class QLabel;
class QPushButton;
class QTableWidget;
class QTableWidgetItem;

class DownloadsWidget : public QWidget
{
    Q_OBJECT
public:
    enum Column { DateColumn, CameraColumn, StartColumn, DurationColumn, SizeColumn, StateColumn, PercentColumn,
                  SpeedColumn, LeftColumn, ColumnCount };

    explicit DownloadsWidget(DownloadsList* list, QWidget* parent = nullptr);

    static QString sizeText(qint64 bytes);
    static QString stateText(int state);
    static QString runningText(int state, const QString& percent);

    QTableWidget* table() const { return table_; }
    // The record's file of a row; empty when there is none.
    QString fileAt(int row) const;
    // The record's identity of a row; empty when there is none.
    QString idAt(int row) const;

    // Of the record `id`: its file, once the operator agrees, and the record.
    void deleteRecord(const QString& id);
    void deleteFile(const QString& file);
    void openInExplorer(const QString& file);
    void openRecord(const QString& id);
    void showMessage(QWidget* parent, const QString& title, const QString& text);

public slots:
    void displayArchive();
    // "Удалить" (true) or "Удалить из списка" (false) on the current row.
    void onPopUpDelete(bool bDelete);
    void clearList();

private slots:
    void showContextMenu(const QPoint& point);
    void onTableDoubleClicked(QTableWidgetItem* item);
    void onEditPath();
    void onButtonClicked();

private:
    void addRow(int row, const QJsonObject& record);
    void addButtonCell(int row, int column, const QString& text, const QString& mode, const QString& file);
    void addProgressCell(int row, int column);

    DownloadsList* list_;
    QTableWidget* table_ = nullptr;
    QLabel* folderLabel_ = nullptr;
    QPushButton* folderButton_ = nullptr;
    QMutex mutex_;
};
