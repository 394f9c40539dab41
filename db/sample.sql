-- Demo data for trying the service out. Safe to load again: every row is reset to the
-- values below (stored tokens and login flags included).
--
-- Companies:
--   C1  PT Sinar Absensi, at the National Monument in Jakarta, radius 100 m (active)
--   C2  PT Lama Tutup, in Bandung, radius 250 m (inactive)
-- Staff (e-mail address / Google Sign-In identifier):
--   S1  Andi Wijaya    andi@example.com  / google-andi-0001   C1, active, with a phone number
--   S2  Dewi Lestari   dewi@example.com  / google-dewi-0002   C1, active, no phone number
--   S3  Rudi Hartono   rudi@example.com  / google-rudi-0003   C1, inactive
--   S4  Sari Kusuma    sari@example.com  / google-sari-0004   C2 (inactive company), active

INSERT INTO m_company
  (M_CompanyID, M_CompanyName, M_CompanyLatitude, M_CompanyLongitude, M_CompanyMaxDistance, M_CompanyIsActive)
VALUES
  ('C1', 'PT Sinar Absensi', '-6.175392', '106.827153', 100, 'Y'),
  ('C2', 'PT Lama Tutup',    '-6.914744', '107.609810', 250, 'N')
ON DUPLICATE KEY UPDATE
  M_CompanyName = VALUES(M_CompanyName),
  M_CompanyLatitude = VALUES(M_CompanyLatitude),
  M_CompanyLongitude = VALUES(M_CompanyLongitude),
  M_CompanyMaxDistance = VALUES(M_CompanyMaxDistance),
  M_CompanyIsActive = VALUES(M_CompanyIsActive);

INSERT INTO m_staff
  (M_StaffID, M_StaffNIP, M_StaffName, M_StaffEmail, M_StaffNoHp, M_StaffM_CompanyID,
   M_StaffIsActive, M_StaffIsLogin, M_StaffToken, M_StaffIDGoogleSignIn,
   M_StaffCreated, M_StaffLastUpdated)
VALUES
  ('S1', 'AB12', 'Andi Wijaya',  'andi@example.com', '081234567890', 'C1',
   'Y', 'N', NULL, 'google-andi-0001', '2024-01-02 08:00:00', '2024-01-15 09:30:00'),
  ('S2', 'CD34', 'Dewi Lestari', 'dewi@example.com', NULL,           'C1',
   'Y', NULL, NULL, 'google-dewi-0002', '2024-01-02 08:05:00', NULL),
  ('S3', 'EF56', 'Rudi Hartono', 'rudi@example.com', '081298765432', 'C1',
   'N', NULL, NULL, 'google-rudi-0003', '2023-06-01 07:45:00', '2023-12-31 17:00:00'),
  ('S4', 'GH78', 'Sari Kusuma',  'sari@example.com', NULL,           'C2',
   'Y', NULL, NULL, 'google-sari-0004', '2023-03-10 10:00:00', NULL)
ON DUPLICATE KEY UPDATE
  M_StaffNIP = VALUES(M_StaffNIP),
  M_StaffName = VALUES(M_StaffName),
  M_StaffEmail = VALUES(M_StaffEmail),
  M_StaffNoHp = VALUES(M_StaffNoHp),
  M_StaffM_CompanyID = VALUES(M_StaffM_CompanyID),
  M_StaffIsActive = VALUES(M_StaffIsActive),
  M_StaffIsLogin = VALUES(M_StaffIsLogin),
  M_StaffToken = VALUES(M_StaffToken),
  M_StaffIDGoogleSignIn = VALUES(M_StaffIDGoogleSignIn),
  M_StaffCreated = VALUES(M_StaffCreated),
  M_StaffLastUpdated = VALUES(M_StaffLastUpdated);
