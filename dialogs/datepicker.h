#pragma once

#include <QDate>
#include <QDialog>

class Ui_DatePicker;

// Calendar dialog for the event date; a second click on the same day, or Enter, accepts it.
class DatePicker : public QDialog
{
    Q_OBJECT
public:
    explicit DatePicker(QWidget *parent = nullptr);
    ~DatePicker() override;

    QDate getSelectedDate() const;
    // The day it opens on.
    void setSelectedDate(const QDate &date);

private slots:
    void dateClicked(QDate date);

private:
    Ui_DatePicker *ui;
    QDate lastClickedDate;
};
