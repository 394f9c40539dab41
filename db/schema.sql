-- Attendance database: companies, their staff, and attendance transactions, plus the
-- distance function the distance check calls. Safe to load again into an existing
-- database: tables are created only when missing and the function is replaced.
--
-- Load it with the mariadb client (the function body needs the DELIMITER lines):
--   mariadb --database=NAME < db/schema.sql

-- One row per company. Only rows with M_CompanyIsActive = 'Y' take part in attendance.
-- The position is kept as the texts it was entered as; M_CompanyMaxDistance is the
-- attendance radius in whole metres.
CREATE TABLE IF NOT EXISTS m_company (
  M_CompanyID          VARCHAR(20)  NOT NULL,
  M_CompanyName        VARCHAR(100) NULL,
  M_CompanyLatitude    VARCHAR(30)  NOT NULL,
  M_CompanyLongitude   VARCHAR(30)  NOT NULL,
  M_CompanyMaxDistance INT          NULL,
  M_CompanyIsActive    CHAR(1)      NOT NULL DEFAULT 'Y',
  PRIMARY KEY (M_CompanyID)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

-- One row per staff member. Login stores the issued access token and the logged-in flag;
-- the token is compared byte for byte, hence its binary collation.
CREATE TABLE IF NOT EXISTS m_staff (
  M_StaffID             VARCHAR(20)  NOT NULL,
  M_StaffNIP            VARCHAR(30)  NOT NULL,
  M_StaffName           VARCHAR(100) NOT NULL,
  M_StaffEmail          VARCHAR(100) NOT NULL,
  M_StaffNoHp           VARCHAR(30)  NULL,
  M_StaffM_CompanyID    VARCHAR(20)  NOT NULL,
  M_StaffIsActive       CHAR(1)      NULL DEFAULT 'Y',
  M_StaffIsLogin        CHAR(1)      NULL,
  M_StaffToken          TEXT CHARACTER SET utf8mb4 COLLATE utf8mb4_nopad_bin NULL,
  M_StaffIDGoogleSignIn VARCHAR(100) NOT NULL,
  M_StaffCreated        DATETIME     NULL DEFAULT CURRENT_TIMESTAMP,
  M_StaffLastUpdated    DATETIME     NULL,
  PRIMARY KEY (M_StaffID),
  -- login looks a member up by e-mail address and Google Sign-In identifier; the clock-in
  -- lookup by staff id and token goes through the primary key
  KEY m_staff_login (M_StaffEmail, M_StaffIDGoogleSignIn),
  KEY m_staff_company (M_StaffM_CompanyID),
  CONSTRAINT m_staff_company_fk FOREIGN KEY (M_StaffM_CompanyID) REFERENCES m_company (M_CompanyID)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

-- One row per clock-in. Ids, position and distance are stored as the client sent them;
-- clock time, file name and photo path are empty texts when no selfie was stored.
CREATE TABLE IF NOT EXISTS t_transaction (
  T_TransactionID               BIGINT       NOT NULL AUTO_INCREMENT,
  T_TransactionM_AbsensiTypeID  VARCHAR(5)   NOT NULL,
  T_TransactionM_StaffID        VARCHAR(20)  NOT NULL,
  T_TransactionM_CompanyID      VARCHAR(20)  NOT NULL,
  T_TransactionClockAbsensi     VARCHAR(8)   NOT NULL,
  T_TransactionDate             DATETIME     NOT NULL,
  T_TransactionCurrentLatitude  VARCHAR(30)  NOT NULL,
  T_TransactionCurrentLongitude VARCHAR(30)  NOT NULL,
  T_TransactionCurrentDistance  VARCHAR(30)  NOT NULL,
  T_TransactionFileName         VARCHAR(255) NOT NULL,
  T_TransactionSelfiePhotoPath  VARCHAR(255) NOT NULL,
  T_TransactionIsActive         CHAR(1)      NOT NULL,
  T_TransactionCreated          DATETIME     NOT NULL,
  PRIMARY KEY (T_TransactionID),
  KEY t_transaction_staff_date (T_TransactionM_StaffID, T_TransactionDate)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

-- distance_v2(lat1, lon1, lat2, lon2): the great-circle distance in metres between two
-- positions given as decimal degrees in text form, by the haversine formula on a sphere of
-- radius 6371000 m (the mean earth radius). Texts that are not plain decimal numbers
-- (optionally with an exponent), latitudes outside -90..90 and longitudes outside
-- -180..180 give NULL rather than a distance from a made-up position.
DELIMITER //
CREATE OR REPLACE FUNCTION distance_v2(lat1 VARCHAR(255), lon1 VARCHAR(255),
                                       lat2 VARCHAR(255), lon2 VARCHAR(255))
RETURNS DOUBLE
DETERMINISTIC NO SQL
BEGIN
  DECLARE number_form VARCHAR(64) DEFAULT '^[+-]?([0-9]+[.]?[0-9]*|[.][0-9]+)([eE][+-]?[0-9]+)?$';
  DECLARE phi1, phi2, dphi, dlambda, h DOUBLE;
  IF lat1 IS NULL OR lon1 IS NULL OR lat2 IS NULL OR lon2 IS NULL
     OR lat1 NOT REGEXP number_form OR lon1 NOT REGEXP number_form
     OR lat2 NOT REGEXP number_form OR lon2 NOT REGEXP number_form
     OR ABS(CAST(lat1 AS DOUBLE)) > 90 OR ABS(CAST(lat2 AS DOUBLE)) > 90
     OR ABS(CAST(lon1 AS DOUBLE)) > 180 OR ABS(CAST(lon2 AS DOUBLE)) > 180 THEN
    RETURN NULL;
  END IF;
  SET phi1 = RADIANS(CAST(lat1 AS DOUBLE));
  SET phi2 = RADIANS(CAST(lat2 AS DOUBLE));
  SET dphi = RADIANS(CAST(lat2 AS DOUBLE) - CAST(lat1 AS DOUBLE));
  SET dlambda = RADIANS(CAST(lon2 AS DOUBLE) - CAST(lon1 AS DOUBLE));
  SET h = POW(SIN(dphi / 2), 2) + COS(phi1) * COS(phi2) * POW(SIN(dlambda / 2), 2);
  RETURN 2 * 6371000 * ATAN2(SQRT(h), SQRT(1 - h));
END //
DELIMITER ;
