#pragma once

#include <QDate>
#include <QDialog>

class Ui_DatePicker;

// Calendar dialog for the event date; a second click on the same day accepts it.
class DatePicker : public QDialog
{
    Q_OBJECT
public:
    explicit DatePicker(QWidget *parent = nullptr);
    ~DatePicker() override;

    QDate getSelectedDate() const;

private slots:
    void dateClicked(QDate date);

private:
    Ui_DatePicker *ui;
    QDate lastClickedDate;
};
