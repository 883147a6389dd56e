object Form1: TForm1
  Left = 272
  Top = 276
  Caption = 'COM'
  ClientHeight = 366
  ClientWidth = 628
  Color = clBtnFace
  Font.Charset = DEFAULT_CHARSET
  Font.Color = clWindowText
  Font.Height = -11
  Font.Name = 'MS Sans Serif'
  Font.Style = []
  OldCreateOrder = False
  OnActivate = FormActivate
  OnCloseQuery = FormCloseQuery
  PixelsPerInch = 96
  TextHeight = 13
  object lblModemLeds: TLabel
    Left = 8
    Top = 8
    Width = 45
    Height = 16
    Caption = 'Modem'
    Font.Charset = DEFAULT_CHARSET
    Font.Color = clWindowText
    Font.Height = -13
    Font.Name = 'MS Sans Serif'
    Font.Style = [fsBold, fsUnderline]
    ParentFont = False
  end
  object lblPC: TLabel
    Left = 496
    Top = 8
    Width = 20
    Height = 16
    Caption = 'PC'
    Font.Charset = DEFAULT_CHARSET
    Font.Color = clWindowText
    Font.Height = -13
    Font.Name = 'MS Sans Serif'
    Font.Style = [fsBold, fsUnderline]
    ParentFont = False
  end
  object ApdStatusLightCTS: TApdStatusLight
    Left = 8
    Top = 32
    Width = 13
    Height = 13
    Lit = False
  end
  object lblCTS: TLabel
    Left = 32
    Top = 32
    Width = 22
    Height = 13
    Caption = 'CTS'
  end
  object ApdStatusLightDCD: TApdStatusLight
    Left = 8
    Top = 56
    Width = 13
    Height = 13
    Lit = False
  end
  object lblDCD: TLabel
    Left = 32
    Top = 56
    Width = 22
    Height = 13
    Caption = 'DCD'
  end
  object ApdStatusLightDSR: TApdStatusLight
    Left = 8
    Top = 80
    Width = 13
    Height = 13
    Lit = False
  end
  object lblDSR: TLabel
    Left = 32
    Top = 80
    Width = 22
    Height = 13
    Caption = 'DSR'
  end
  object ApdStatusLightRI: TApdStatusLight
    Left = 8
    Top = 104
    Width = 13
    Height = 13
    Lit = False
  end
  object lblRI: TLabel
    Left = 32
    Top = 104
    Width = 22
    Height = 13
    Caption = 'RI'
  end
  object ApdStatusLightRxD: TApdStatusLight
    Left = 8
    Top = 136
    Width = 13
    Height = 13
    Lit = False
  end
  object lblRxD: TLabel
    Left = 32
    Top = 136
    Width = 22
    Height = 13
    Caption = 'RxD'
  end
  object ApdStatusLightTxD: TApdStatusLight
    Left = 8
    Top = 160
    Width = 13
    Height = 13
    Lit = False
  end
  object lblTxD: TLabel
    Left = 32
    Top = 160
    Width = 22
    Height = 13
    Caption = 'TxD'
  end
  object ApdStatusLightErr: TApdStatusLight
    Left = 8
    Top = 192
    Width = 13
    Height = 13
    Lit = False
  end
  object lblErr: TLabel
    Left = 32
    Top = 192
    Width = 22
    Height = 13
    Caption = 'Err'
  end
  object Label1: TLabel
    Left = 8
    Top = 240
    Width = 48
    Height = 13
    Caption = 'DoruvUra'
  end
  object Label2: TLabel
    Left = 12
    Top = 256
    Width = 36
    Height = 13
    Caption = 'version'
  end
  object Label3: TLabel
    Left = 16
    Top = 272
    Width = 40
    Height = 13
    Caption = 'Label3'
  end
  object AdTerminal1: TAdTerminal
    Left = 64
    Top = 0
    Width = 433
    Height = 313
    ComPort = ApdComPort1
    Scrollback = False
    Color = clBlack
    Font.Charset = DEFAULT_CHARSET
    Font.Color = clSilver
    Font.Height = -12
    Font.Name = 'Terminal'
    Font.Style = []
    ParentColor = False
    ParentFont = False
    TabOrder = 2
  end
  object cbRTS: TCheckBox
    Left = 496
    Top = 32
    Width = 45
    Height = 17
    Caption = 'RTS'
    TabOrder = 0
    OnClick = cbRTSClick
  end
  object cbDTR: TCheckBox
    Left = 496
    Top = 56
    Width = 45
    Height = 17
    Caption = 'DTR'
    TabOrder = 1
    OnClick = cbDTRClick
  end
  object lblBaud: TLabel
    Left = 544
    Top = 32
    Width = 54
    Height = 13
    Caption = 'Baud Rate:'
  end
  object comboBaud: TComboBox
    Left = 544
    Top = 48
    Width = 73
    Height = 21
    Style = csDropDownList
    ItemHeight = 13
    Items.Strings = (
      '300'
      '1200'
      '2400'
      '4800'
      '9600'
      '14400'
      '19200'
      '38400'
      '57600'
      '115200')
    TabOrder = 5
    OnChange = comboBaudChange
  end
  object sbtnOpenClose: TSpeedButton
    Left = 504
    Top = 72
    Width = 113
    Height = 25
    AllowAllUp = True
    GroupIndex = 1
    Down = True
    Caption = 'Close Port'
    OnClick = sbtnOpenCloseClick
  end
  object btnChangePort: TButton
    Left = 504
    Top = 104
    Width = 113
    Height = 25
    Caption = 'Change Port'
    TabOrder = 6
    OnClick = btnChangePortClick
  end
  object btnPortManual: TButton
    Left = 504
    Top = 136
    Width = 113
    Height = 25
    Caption = 'Manual Port Select'
    TabOrder = 8
    OnClick = btnPortManualClick
  end
  object btnClearTerm: TButton
    Left = 504
    Top = 168
    Width = 113
    Height = 25
    Caption = 'Clear Terminal'
    TabOrder = 7
    OnClick = btnClearTermClick
  end
  object btnAt: TButton
    Left = 503
    Top = 204
    Width = 49
    Height = 25
    Caption = 'AT'
    TabOrder = 10
    OnClick = btnSendClick
  end
  object btnAti: TButton
    Left = 570
    Top = 204
    Width = 49
    Height = 25
    Caption = 'ATI'
    TabOrder = 3
    OnClick = btnSendClick
  end
  object btnAtCsq: TButton
    Left = 503
    Top = 235
    Width = 116
    Height = 25
    Caption = 'AT+CSQ'
    TabOrder = 9
    OnClick = btnSendClick
  end
  object btnAtCreg: TButton
    Left = 503
    Top = 266
    Width = 116
    Height = 25
    Caption = 'AT+CREG?'
    TabOrder = 12
    OnClick = btnSendClick
  end
  object btnAtCops: TButton
    Left = 504
    Top = 297
    Width = 116
    Height = 25
    Caption = 'AT+COPS?'
    TabOrder = 11
    OnClick = btnSendClick
  end
  object btnOpList: TButton
    Left = 504
    Top = 328
    Width = 116
    Height = 25
    Caption = 'AT+COPS=?'
    TabOrder = 4
    OnClick = btnSendClick
  end
  object Button1: TButton
    Left = 358
    Top = 328
    Width = 116
    Height = 25
    Caption = 'AT+CNUM'
    TabOrder = 13
    OnClick = btnSendClick
  end
  object Button2: TButton
    Left = 212
    Top = 328
    Width = 116
    Height = 25
    Caption = 'AT+CGSN'
    TabOrder = 14
    OnClick = btnSendClick
  end
  object Button3: TButton
    Left = 72
    Top = 328
    Width = 116
    Height = 25
    Caption = 'AT+CGMR'
    TabOrder = 15
    OnClick = btnSendClick
  end
  object ApdComPort1: TApdComPort
    Baud = 115200
    Logging = tlOn
    TraceName = 'ZIVA.TRC'
    LogName = 'ZIVA.LOG'
    Left = 8
    Top = 296
  end
  object ApdSLController1: TApdSLController
    ComPort = ApdComPort1
    Lights.CTSLight = ApdStatusLightCTS
    Lights.DSRLight = ApdStatusLightDSR
    Lights.DCDLight = ApdStatusLightDCD
    Lights.RINGLight = ApdStatusLightRI
    Lights.TXDLight = ApdStatusLightTxD
    Lights.RXDLight = ApdStatusLightRxD
    Lights.ERRORLight = ApdStatusLightErr
    Left = 40
    Top = 296
  end
  object ApdProtocol1: TApdProtocol
    ComPort = ApdComPort1
    ProtocolType = ptXmodem1K
    FileMask = '*.*'
    BlockCheckMethod = bcmCrc16
    HandshakeWait = 1092
    FinishWait = 0
    TurnDelay = 1000
    Overhead = 5
    StatusDisplay = ApdProtocolStatus1
    StatusInterval = 10
    KermitPadCharacter = #0
    Left = 72
    Top = 296
  end
  object ApdProtocolStatus1: TApdProtocolStatus
    Position = poDefaultPosOnly
    Visible = False
    Protocol = ApdProtocol1
    Caption = 'XMODEM Status'
    Left = 104
    Top = 296
  end
  object ApdDataPacket1: TApdDataPacket
    Enabled = False
    AutoEnable = False
    StartCond = scAnyData
    ComPort = ApdComPort1
    PacketSize = 1
    Left = 136
    Top = 296
  end
  object dlgOpen: TOpenDialog
    Left = 168
    Top = 296
  end
end
