#include "datepicker.h"

#include "ui_datepicker.h"

#include <QtDebug>

DatePicker::DatePicker(QWidget *parent)
    : QDialog(parent)
    , ui(new Ui_DatePicker)
{
    ui->setupUi(this);
    setWindowTitle(QStringLiteral(" Choisir une date "));
    setWindowFlags(Qt::Dialog | Qt::WindowCloseButtonHint);
    connect(ui->calendarWidget, &QCalendarWidget::clicked, this, &DatePicker::dateClicked);
    connect(ui->calendarWidget, &QCalendarWidget::activated, this, &QDialog::accept);
}

DatePicker::~DatePicker()
{
    delete ui;
}

QDate DatePicker::getSelectedDate() const
{
    return ui->calendarWidget->selectedDate();
}

void DatePicker::setSelectedDate(const QDate &date)
{
    ui->calendarWidget->setSelectedDate(date);
}

void DatePicker::dateClicked(QDate date)
{
    qDebug("Click date");
    const bool repeated = date == lastClickedDate;
    lastClickedDate = date;
    if (repeated)
        accept();
}
